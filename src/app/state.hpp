// The one record that the running application works on: configuration, the
// provider's run state, the activity log, the detection, the statistics and
// the client jobs in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/backends.hpp"
#include "app/config.hpp"
#include "app/detect.hpp"
#include "app/result_outbox.hpp"
#include "app/stats.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "protocol/records.hpp"

namespace korvane {

// A client job submitted by this process whose end has not been seen yet.
struct pendingClient {
    std::shared_ptr<RequestRecord> rec;
    std::chrono::steady_clock::time_point started;
};

// The fields of an enrolment, as the page's form and the desktop form send them.
struct enrollRequest {
    std::string Role;  // "provider", else a client
    std::string Server;
    std::string MeshID;
    std::string Pairing;  // a pairing code or a whole connection bundle
    std::string Name;
    std::string WorkDir;
    std::string Backend;
    std::string CertFingerprint;
};

struct enrollResult {
    std::string deviceID;
    std::string role;  // "agent" or "remote"
};

// The relay address enrolment falls back on: a relay on this same PC.
inline constexpr const char* defaultRelayServer = "https://localhost:8788";

// The folder a job may run in: `requested` resolved against the provider's
// work folder, which it must not leave (by text or through links).
Result<std::string> allowedCwd(const appConfig& cfg, const std::string& requested);

// allowedCwd, then the folder opened and checked once more through the open
// handle: the tool starts in exactly the folder that passed, whatever is
// swapped on its path meanwhile.
Result<workFolder> openAllowedFolder(const appConfig& cfg, const std::string& requested);

// Waits until `stop` is raised or `d` has passed.
void sleepCtx(const Context& stop, std::chrono::steady_clock::duration d);

class state {
public:
    state();
    // Raises every provider loop's stop signal and waits for the loops to end.
    ~state();
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    static constexpr size_t maxLogLines = 200;

    std::mutex mu;
    appConfig cfg;                       // mu
    std::string cfgPath;                 // set at start-up, then read-only
    std::function<void()> provCancel;    // mu; raises the running loop's stop signal
    bool provRunning = false;            // mu
    uint64_t provGeneration = 0;         // mu; ties a loop's end to the loop that is current
    std::vector<std::string> logs;       // mu; oldest first
    AgentDetection detection;            // set at start-up, then read-only
    std::shared_ptr<statsStore> stats;   // the store has its own lock
    std::map<std::string, std::shared_ptr<pendingClient>> pending;  // mu
    std::function<void()> onChange;      // set once before any window exists

    // Writes cfg to cfgPath. The caller holds mu so the bytes are one
    // consistent state of cfg.
    Status save();

    // Appends a line behind the local time of day and copies it to standard
    // error through the process logger. Must be called without mu.
    void logf(const std::string& message);

    // `logs` as the status document writes it: an array of strings, or null
    // when empty. Call with mu held.
    std::shared_ptr<const std::string> logsJSON();

    // Tells the desktop face that something changed. Called without mu.
    void notifyChange();

    // Joins the relay as provider or client and stores the new identity.
    // Enrolments run one at a time: a provider's join revokes the mesh's
    // previous agent, so two at once could store the revoked identity.
    Result<enrollResult> enroll(const enrollRequest& req);
    // True while an enrolment runs; the faces disable their Enrol buttons.
    bool enrolling() const { return enrolling_.load() > 0; }

    Status startProvider(bool mock);
    void stopProvider();
    void providerLoop(const Context& stop, const appConfig& cfg, bool mock, uint64_t generation);
    RunOutput runJob(const appConfig& cfg, const Job& job, bool mock);

    Result<Job> submitAsk(const std::string& prompt, const std::string& cwd, const std::string& backendName);
    Result<Job> getJob(const std::string& id);

    // Provider loops whose task has not ended yet (an old loop finishing its
    // job after a stop and a new start counts until it has answered).
    size_t liveLoops();

    // Timings of the provider loop; tests shorten them.
    std::chrono::milliseconds pauseAfterFailedPoll{5000};
    std::chrono::milliseconds pauseAfterEmptyPoll{2000};
    std::chrono::milliseconds jobTimeLimit{600000};
    // How long the relay waits for the answer of a job it handed out: the
    // answer is posted again until then.
    std::chrono::milliseconds resultWindow{15 * 60 * 1000};

    // Answers waiting to be posted again.
    resultOutbox& outbox() { return *outbox_; }

private:
    struct loopTask {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        Context stop = Context::background();
    };
    std::mutex loopsMu_;             // guards loops_ only; never held with mu
    std::vector<loopTask> loops_;
    // The last text logsJSON wrote and the lines it wrote it from, so that
    // the page's frequent refreshes reuse it until the log changes. mu.
    std::vector<std::string> logsJSONFrom_;
    std::shared_ptr<const std::string> logsJSON_;

    std::mutex enrollMu_;  // held for a whole enrolment; never taken under mu
    std::atomic<int> enrolling_{0};  // enrolments running or waiting for their turn

    // Posts an answer, handing it to the outbox when the relay cannot take it now.
    void deliver(const std::shared_ptr<const Client>& provider, const Job& job, const SubmitResultRequest& answer,
                 std::chrono::steady_clock::time_point pickedUp);

    // Last, so it goes first: its worker logs through this object.
    std::unique_ptr<resultOutbox> outbox_;
};

// The process logger: the line behind the local date and time, on standard error.
void processLog(const std::string& message);

}  // namespace korvane
