// The one object that the running application works on: configuration, the
// provider's run state, the activity log, the detection, the statistics and
// the client jobs in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/approval.hpp"
#include "app/client/approval_view.hpp"
#include "agents/backends.hpp"
#include "agents/detect.hpp"
#include "app/client/approvals_waiting.hpp"
#include "app/core/config.hpp"
#include "app/client/conversations.hpp"
#include "app/home/nonce_store.hpp"
#include "app/client/presence.hpp"
#include "app/home/result_outbox.hpp"
#include "app/core/stats.hpp"
#include "app/state_view.hpp"
#include "app/trust/rules.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "platform/autostart.hpp"
#include "protocol/records.hpp"

namespace korvane {

// A client job submitted by this process whose end has not been seen yet.
struct pendingClient {
    std::shared_ptr<RequestRecord> rec;
    std::chrono::steady_clock::time_point started;
};

// A client job with what its home PC has reported of its progress so far.
struct watchedJob {
    Job job;
    std::string progress;     // the transcript: readable lines, oldest first
    int64_t progressSeq = 0;  // the number of its last chunk; 0 while there is none
    std::vector<openApproval> approvals;  // its requests that wait for a decision, oldest first
};

// A question as asked, and the job and conversation it went into.
struct askedJob {
    Job job;
    std::string conversation;  // the conversation's id
};

// What a job runs with once its session, folder and tool have passed.
struct preparedRun {
    std::shared_ptr<backend> tool;
    workFolder folder;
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

// An invite as the home PC shows it (see protocol/invite.hpp).
struct inviteMade {
    std::string text;  // korvane2.…
    std::string code;  // the home PC's safety code, to compare on the client
    int64_t expires = 0;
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

// Whether a relay with these features carries a running job's requests to
// its client (progress) and the client's decisions back (client-messages).
bool relayCarriesApprovals(const std::vector<std::string>& features);

// Waits until `stop` is raised or `d` has passed.
void sleepCtx(const Context& stop, std::chrono::steady_clock::duration d);

// What the application starts with.
struct stateSetup {
    std::string cfgPath{};      // where `save` writes the configuration
    appConfig cfg{};            // as loaded from there
    AgentDetection detection{}; // taken at start-up; never changes afterwards
};

// The running application: configuration and identities, the provider's run
// state, the activity log, the detection, the statistics and the client jobs
// in flight, behind one lock that no caller sees. The faces read views and
// call the verbs below; the workflows (enrol, provider, client requests)
// are its own operations.
class state {
public:
    explicit state(stateSetup setup = {});
    // Raises every provider loop's stop signal and waits for the loops to end.
    // The program itself never destroys its state (see src/program/main.cpp).
    ~state();
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    static constexpr size_t maxLogLines = 200;

    // What the faces show (app/state_view.hpp); `parts` adds the costlier parts.
    stateView snapshot(unsigned parts = 0);
    const AgentDetection& detection() const { return detection_; }
    const std::string& configPath() const { return cfgPath_; }
    statsStore& stats() { return *stats_; }

    // Changes the configuration in memory (not saved): start-up defaults and tests.
    void changeConfig(const std::function<void(appConfig&)>& change);
    // Writes the configuration to its file now, replacing it atomically.
    Status save();

    // Appends a line behind the local time of day and copies it to standard
    // error through the process logger.
    void logf(const std::string& message);

    // The hook the desktop face sets once, before any window exists, to hear
    // of changes; called without the lock.
    void setChangeHook(std::function<void()> hook) { onChange_ = std::move(hook); }
    void notifyChange();

    // Joins the relay as provider or client and stores the new identity.
    // Enrolments run one at a time: a provider's join revokes the mesh's
    // previous agent, so two at once could store the revoked identity.
    Result<enrollResult> enroll(const enrollRequest& req);

    // Trust version 1 (app/trust/rules.hpp). An invite for one client of this home
    // PC; `pairingCode` is needed only when the home PC enrolled before it
    // kept the mesh's code.
    Result<inviteMade> createInvite(const std::string& pairingCode = {});
    // Removes a trusted client by its identity key; its next job is refused.
    Status removeTrustedClient(const std::string& key);
    // Runs only trusted clients' jobs even before the first invite.
    Status requireTrustedClients(bool on);
    // Whether the relay listed another key for the pinned home PC at the last ask.
    bool homeKeyChangedSeen();

    Status startProvider(bool mock);
    void stopProvider();

    // Asks the home PC. With an empty `conversation` the question starts a
    // new conversation in `cwd` with `backendName`; else it continues that
    // conversation, in its folder, with its agent and in its agent session,
    // whatever `cwd` and `backendName` say. `mode` is the permission mode's
    // name (permission_mode.hpp): empty, a new conversation asks in "ask"
    // and a follow-up in its conversation's mode; a mode given is the
    // conversation's from then on.
    Result<askedJob> submitAsk(const std::string& prompt, const std::string& cwd, const std::string& backendName,
                               const std::string& conversation = {}, const std::string& mode = {});
    Result<Job> getJob(const std::string& id);
    // getJob with the job's transcript. With `after`, first waits (as long as
    // the relay holds the read, about 20 s) until the transcript has chunks
    // after `after` or the job ends; without it, answers at once with the
    // transcript the relay holds. A relay that keeps no progress is not
    // waited for, and its jobs have no transcript.
    Result<watchedJob> watchJob(const std::string& id, std::optional<int64_t> after);
    // Stops a job of this client: a queued one fails at once, a running one
    // once its home PC has killed the agent. The job as it then stands.
    Result<Job> cancelJob(const std::string& id);
    // Sends this client's signed decision on an open request of job `jobID`'s
    // agent; the request is then no longer open here. Fails with kind
    // notFound for a request it does not hold open and conflict when the
    // relay says the job has ended (its requests go with it).
    Status decideApproval(const std::string& jobID, const std::string& requestID, const approvalDecision& d);

    // The client's conversations (a lock of their own, see conversations.hpp).
    conversationBook& conversations() { return *conversations_; }

    // Clears the statistics' counters and history.
    void resetStatistics();

    // The opt-in settings of a session (app/session_start.cpp). Resuming the
    // provider at start is saved in the configuration; starting with the
    // system is the system's own entry, which says whether it is on: read at
    // start and after each change here, and answered as last read.
    Status setResumeProvider(bool on);
    Status setCodexOutsideGit(bool on);
    // The home PC's approval settings (see docs/approvals.md).
    Status setModeCeiling(permissionMode ceiling);
    Status setApprovalTimeout(int64_t minutes);
    Result<std::string> setStartWithSystem(bool on);
    bool startWithSystem() const;
    // What POSIX runs to enable a systemd user unit; tests set a stand-in.
    platform::autostartHost autostartHost;

    // Whether the client's home PC is there; never waits for the relay.
    homePresence homePresenceNow();
    presenceWatch& presence() { return *presence_; }

    // Provider loops whose task has not ended yet (an old loop finishing its
    // job after a stop and a new start counts until it has answered).
    size_t liveLoops();

    // Timings of the provider loop; tests shorten them before a start.
    std::chrono::milliseconds pauseAfterFailedPoll{5000};
    std::chrono::milliseconds pauseAfterEmptyPoll{2000};
    std::chrono::milliseconds jobTimeLimit{600000};
    // How long a request of the agent's waits for its decision; 0 takes the
    // configuration's setting.
    std::chrono::milliseconds approvalWait{0};
    // How long the relay waits for the answer of a job it handed out: the
    // answer is posted again until then.
    std::chrono::milliseconds resultWindow{15 * 60 * 1000};
    // Called on the provider loop's thread with each job it takes, before it
    // starts the job; tests stop the provider here. Set before a start.
    std::function<void(const Job&)> onJobTaken;

    // How long an enrolment with an invite waits for the home PC to confirm
    // the introduction before it reports that it is still waiting.
    std::chrono::milliseconds introductionWait{20000};
    // Unix seconds now, for trust's time checks; tests move it.
    std::function<int64_t()> clock = [] { return Time::now().unixSeconds(); };

    // Answers waiting to be posted again.
    resultOutbox& outbox() { return *outbox_; }

    // The nonces of the signed jobs this home PC ran (a lock of their own).
    nonceStore& nonces() { return *nonces_; }

private:
    void providerLoop(const Context& stop, const appConfig& cfg, bool mock, uint64_t generation);
    // The job's tool and its opened work folder, or why it cannot run.
    Result<preparedRun> prepareRun(const appConfig& cfg, const Job& job, bool mock);
    // Posts an answer, handing it to the outbox when the relay cannot take it now.
    void deliver(const std::shared_ptr<const Client>& provider, const Job& job, const SubmitResultRequest& answer,
                 std::chrono::steady_clock::time_point pickedUp);
    // Gives a job taken in the moment of a stop back to the relay, for the
    // next start (or another provider) to run.
    void handBack(const std::shared_ptr<const Client>& provider, const Job& job,
                  std::chrono::steady_clock::time_point pickedUp);
    // Trust version 1 on the provider: decides on a polled job before it
    // runs. True when the job is to run (a signed one opened into `job`,
    // its client's content in `signer`); false when it was answered here.
    bool admitJob(const std::shared_ptr<const Client>& provider, Job& job, std::optional<admittedJob>& signer,
                  std::chrono::steady_clock::time_point pickedUp);
    void welcomeClient(const std::shared_ptr<const Client>& provider, const Job& job,
                       std::chrono::steady_clock::time_point pickedUp);
    // A trusted job's answer, signed and sealed for its client's own key.
    void deliverSigned(const std::shared_ptr<const Client>& provider, const Job& job, const admittedJob& signer,
                       SubmitResultRequest answer, std::chrono::steady_clock::time_point pickedUp);
    // Trust version 1 on the client.
    Result<enrollResult> enrollWithInvite(const enrollRequest& req);
    Result<Job> submitSigned(const std::shared_ptr<const Client>& consumer, const std::string& prompt,
                             const followUp& ask);
    void checkAnswer(Job& job);
    // The signed cancel of job `id` to send with the cancel: empty when this
    // client pinned no home PC or no longer knows the job's nonce.
    Result<std::string> signCancel(const Client& consumer, const std::string& id, bool relayCarriesIt);
    // What a progress chunk brought besides transcript text.
    struct chunkNews {
        std::optional<openApproval> opened;
        std::string withdrawn;  // the request's id
    };
    // Opens each chunk of `page` signed by the pinned home PC: transcript
    // text stays in the chunk, a request or its withdrawal goes into `news`
    // under the chunk's number (and the chunk's text is emptied).
    void checkProgress(const std::string& id, ProgressPage& page, std::map<int64_t, chunkNews>& news);
    // Notes whether the relay lists another key for the pinned home PC, and
    // returns the device its jobs go to ("" when it cannot be told).
    std::string noteHomeKey(const std::shared_ptr<const Client>& consumer);
    // A failed job that the home PC did not answer: its error is the relay's.
    void labelRelayEnd(Job& job);
    // Reads the nonce store back, moving an older configuration's nonces into it.
    void openNonces();
    // Old configurations get identity keys at start.
    void addMissingSigningKeys();
    // Writes cfg_ to cfgPath_. Called with mu_ held so the bytes are one
    // consistent state of the configuration.
    Status saveLocked();
    // The log as the status document writes it. Call with mu_ held.
    std::shared_ptr<const std::string> logsJSON();

    const std::string cfgPath_;
    const AgentDetection detection_;
    const std::shared_ptr<statsStore> stats_ = std::make_shared<statsStore>();  // has its own lock
    const std::unique_ptr<conversationBook> conversations_;                      // has its own lock
    const std::unique_ptr<nonceStore> nonces_;                                   // has its own lock
    std::function<void()> onChange_;

    std::mutex mu_;
    appConfig cfg_;                                   // mu_
    std::function<void()> provCancel_;                // mu_; raises the running loop's stop signal
    bool provRunning_ = false;                        // mu_
    uint64_t provGeneration_ = 0;                     // mu_; ties a loop's end to the loop that is current
    std::vector<std::string> logs_;                   // mu_; oldest first
    uint64_t logsChanged_ = 0;                        // mu_; counts changes of logs_
    std::map<std::string, std::shared_ptr<pendingClient>> pending_;  // mu_
    struct transcript {
        std::string text;
        int64_t seq = 0;
        uint64_t touched = 0;  // the order of last use, for dropping the oldest
    };
    static constexpr size_t maxTranscripts = 64;
    std::map<std::string, transcript> transcripts_;  // mu_
    uint64_t transcriptUses_ = 0;                    // mu_
    // What the client's relay speaks beyond the base protocol, asked once per
    // identity; unknown while the relay could not be asked.
    std::shared_ptr<const Client> featuresOf_;  // mu_
    std::vector<std::string> relayFeatures_;    // mu_
    // The client identity's relay features, asking the relay the first time.
    std::vector<std::string> consumerRelayFeatures(const std::shared_ptr<const Client>& consumer);
    void addProgress(const std::string& id, const ProgressPage& page, std::map<int64_t, chunkNews>& news);
    // watchJob without the note that a face reads the job.
    Result<watchedJob> readJob(const std::string& id, std::optional<int64_t> after);
    // The requests of the home PC's agent that wait for a decision. mu_.
    approvalsWaiting approvals_;
    // Whether the relay carries approvals, as far as known. Call with mu_ held.
    bool approvalsCarriedLocked() const;
    // The jobs of this client's that a face read lately: a running job no
    // face reads is read in the background, so that its requests reach the
    // status all the same. mu_.
    std::map<std::string, int> reading_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastRead_;
    // Started once a client identity is seen; stopped and joined first by the destructor.
    void startClientWatch();
    void clientWatchLoop(const Context& stop);
    std::once_flag clientWatchOnce_;
    std::thread clientWatch_;
    Context clientWatchStop_ = Context::background();
    // The last text logsJSON wrote and the change it wrote it at, so that the
    // page's frequent refreshes reuse it until the log changes. mu_.
    uint64_t logsJSONAt_ = 0;
    std::shared_ptr<const std::string> logsJSON_;

    struct loopTask {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        Context stop = Context::background();
    };
    // The nonce of each signed job this client sent, for checking that an
    // answer belongs to its job; the newest few hundred only. mu_.
    std::map<std::string, std::string> sentNonces_;
    std::vector<std::string> sentOrder_;
    bool homeKeyChanged_ = false;  // mu_
    // The system's entry as last read: a refresh of the faces reads no file.
    std::atomic<bool> startWithSystem_{false};
    // Jobs this client cancelled: a cancel mark is the relay's, so an answer
    // "cancelled by the client" for any other job was the relay's doing. mu_.
    std::vector<std::string> cancelledByUs_;

    // What each conversation's client allowed for it, by the client's key and
    // the agent session the conversation goes on in; the newest few hundred
    // sessions, in memory only. mu_.
    std::map<std::string, std::vector<std::string>> allowances_;
    std::vector<std::string> allowanceOrder_;
    std::vector<std::string> allowancesOf(const std::string& clientKey, const std::string& session);
    void keepAllowances(const std::string& clientKey, const std::string& session, std::vector<std::string> allowed);

    std::mutex loopsMu_;  // guards loops_ only; never held with mu_
    std::vector<loopTask> loops_;

    std::mutex enrollMu_;  // held for a whole enrolment; never taken under mu_
    std::atomic<int> enrolling_{0};

    // Its worker tells of changes through this object: it goes before the rest.
    const std::unique_ptr<presenceWatch> presence_ = std::make_unique<presenceWatch>();  // has its own lock

    // Last, so it goes first: its worker logs through this object.
    std::unique_ptr<resultOutbox> outbox_;
};

}  // namespace korvane
