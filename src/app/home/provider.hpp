// The home PC's provider: the loops that poll the relay for jobs, admit
// them (trust version 1), run each in its checked work folder under its
// work clock, and deliver the answer, with the outbox for answers the relay
// could not take and the nonces of the signed jobs that ran.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/backends.hpp"
#include "app/core/activity_log.hpp"
#include "app/core/config_store.hpp"
#include "app/core/stats.hpp"
#include "app/home/nonce_store.hpp"
#include "app/home/result_outbox.hpp"
#include "app/trust/rules.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "protocol/records.hpp"

namespace korvane {

// The folder a job may run in: `requested` resolved against the provider's
// work folder, which it must not leave (by text or through links).
Result<std::string> allowedCwd(const appConfig& cfg, const std::string& requested);

// allowedCwd, then the folder opened and checked once more through the open
// handle: the tool starts in exactly the folder that passed, whatever is
// swapped on its path meanwhile.
Result<workFolder> openAllowedFolder(const appConfig& cfg, const std::string& requested);

// The provider loop's timings and hooks; the defaults are production's,
// tests shorten them.
struct providerTuning {
    std::chrono::milliseconds pauseAfterFailedPoll{5000};
    std::chrono::milliseconds pauseAfterEmptyPoll{2000};
    std::chrono::milliseconds jobTimeLimit{600000};
    // How long a request of the agent's waits for its decision; 0 takes the
    // configuration's setting.
    std::chrono::milliseconds approvalWait{0};
    // How long the relay waits for the answer of a job it handed out: the
    // answer is posted again until then.
    std::chrono::milliseconds resultWindow{15 * 60 * 1000};
    // Called on the loop's thread with each job it takes, before it starts the job.
    std::function<void(const Job&)> onJobTaken;
};

// What the provider works with; the references outlive it.
struct providerParts {
    configStore& config;
    statsStore& stats;
    activityLog& log;
    std::function<void()> changed;   // tells the faces; called without any lock of the provider's
    std::function<int64_t()> clock;  // Unix seconds now, for trust's time checks
    providerTuning tuning;
};

class homeProvider {
public:
    // Reads the nonce store back, moving an older configuration's nonces into it.
    explicit homeProvider(providerParts parts);
    // Raises every loop's stop signal and waits for the loops to end.
    ~homeProvider();
    homeProvider(const homeProvider&) = delete;
    homeProvider& operator=(const homeProvider&) = delete;

    Status start(bool mock);
    void stop();
    bool running();
    // Loops whose task has not ended yet (an old loop finishing its job after
    // a stop and a new start counts until it has answered).
    size_t liveLoops();

    resultOutbox& outbox() { return *outbox_; }
    nonceStore& nonces() { return *nonces_; }

private:
    // What a job runs with once its session, folder and tool have passed.
    struct preparedRun {
        std::shared_ptr<backend> tool;
        workFolder folder;
    };
    using clientPtr = std::shared_ptr<const Client>;
    using pickUpTime = std::chrono::steady_clock::time_point;

    void loop(const Context& stop, const appConfig& cfg, bool mock, uint64_t generation);
    void logf(const std::string& line) { parts_.log.write(line); }
    // The job's tool and its opened work folder, or why it cannot run.
    Result<preparedRun> prepareRun(const appConfig& cfg, const Job& job, bool mock);
    // Posts an answer, handing it to the outbox when the relay cannot take it now.
    void deliver(const clientPtr& provider, const Job& job, const SubmitResultRequest& answer, pickUpTime pickedUp);
    // Gives a job taken in the moment of a stop back to the relay, for the
    // next start (or another provider) to run.
    void handBack(const clientPtr& provider, const Job& job, pickUpTime pickedUp);
    // Trust version 1: decides on a polled job before it runs. True when the
    // job is to run (a signed one opened into `job`, its client's content in
    // `signer`); false when it was answered here.
    bool admitJob(const clientPtr& provider, Job& job, std::optional<admittedJob>& signer, pickUpTime pickedUp);
    void welcomeClient(const clientPtr& provider, const Job& job, pickUpTime pickedUp);
    // A trusted job's answer, signed and sealed for its client's own key.
    void deliverSigned(const clientPtr& provider, const Job& job, const admittedJob& signer, SubmitResultRequest answer,
                       pickUpTime pickedUp);
    void openNonces();

    // What each conversation's client allowed for it, by the client's key and
    // the agent session the conversation goes on in; the newest few hundred
    // sessions, in memory only.
    std::vector<std::string> allowancesOf(const std::string& clientKey, const std::string& session);
    void keepAllowances(const std::string& clientKey, const std::string& session, std::vector<std::string> allowed);

    providerParts parts_;
    const std::unique_ptr<nonceStore> nonces_;  // has its own lock

    std::mutex mu_;                 // guards the run state and the allowances below
    std::function<void()> cancel_;  // raises the running loop's stop signal
    bool running_ = false;
    uint64_t generation_ = 0;  // ties a loop's end to the loop that is current
    std::map<std::string, std::vector<std::string>> allowances_;
    std::vector<std::string> allowanceOrder_;

    struct loopTask {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        Context stop = Context::background();
    };
    std::mutex loopsMu_;  // guards loops_ only; never held with mu_
    std::vector<loopTask> loops_;

    // Last, so it goes first: its worker logs.
    std::unique_ptr<resultOutbox> outbox_;
};

}  // namespace korvane
