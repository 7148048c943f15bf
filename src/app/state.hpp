// The one object that the running application works on: a façade over its
// parts (the configuration store, the activity log, the statistics, the home
// PC's provider, the client's requests, the conversations and the home PC's
// presence) that keeps the verbs the faces call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/approval.hpp"
#include "agents/detect.hpp"
#include "app/client/approval_view.hpp"
#include "app/client/conversations.hpp"
#include "app/client/presence.hpp"
#include "app/client/requests.hpp"
#include "app/core/activity_log.hpp"
#include "app/core/config.hpp"
#include "app/core/config_store.hpp"
#include "app/core/qr_code.hpp"
#include "app/core/stats.hpp"
#include "app/state_view.hpp"
#include "app/home/provider.hpp"
#include "app/trust/rules.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "base/timefmt.hpp"
#include "platform/autostart.hpp"
#include "protocol/records.hpp"

namespace korvane {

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
    // The same invite as a link that enrols a browser with the web client
    // the relay serves; "" when the relay does not serve it, and `noLink` says why.
    std::string link;
    std::string noLink;
    qrMatrix qr;  // the link's QR code; size 0 without a link
};

// The relay address enrolment falls back on: a relay on this same PC.
inline constexpr const char* defaultRelayServer = "https://localhost:8788";

// The timings and hooks the application runs with; the defaults are
// production's, tests shorten or replace them.
struct stateTuning {
    providerTuning provider{};
    // How long an enrolment with an invite waits for the home PC to confirm
    // the introduction before it reports that it is still waiting.
    std::chrono::milliseconds introductionWait{20000};
    // Unix seconds now, for trust's time checks.
    std::function<int64_t()> clock = [] { return Time::now().unixSeconds(); };
    // What POSIX runs to enable a systemd user unit.
    platform::autostartHost autostartHost{};
};

// What the application starts with.
struct stateSetup {
    std::string cfgPath{};       // where `save` writes the configuration
    appConfig cfg{};             // as loaded from there
    AgentDetection detection{};  // taken at start-up; never changes afterwards
    stateTuning tuning{};
};

// The running application. The faces read views and call the verbs below;
// each verb goes to the part that does it. No lock of the façade's own is
// held while a part works.
class state {
public:
    explicit state(stateSetup setup = {});
    // Stops the client's background watch, then raises every provider loop's
    // stop signal and waits for the loops to end. The program itself never
    // destroys its state (see src/program/main.cpp).
    ~state();
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    static constexpr size_t maxLogLines = activityLog::maxLines;

    // One view; `parts` adds the costlier parts.
    stateView snapshot(unsigned parts = 0);
    const AgentDetection& detection() const { return detection_; }
    const std::string& configPath() const { return config_.path(); }
    configStore& config() { return config_; }
    statsStore& stats() { return *stats_; }

    // Changes the configuration in memory (not saved): start-up defaults and tests.
    void changeConfig(const std::function<void(appConfig&)>& change) { config_.edit(change); }
    // Writes the configuration to its file now, replacing it atomically.
    Status save() { return config_.save(); }

    // Appends a line behind the local time of day and copies it to standard
    // error through the process logger.
    void logf(const std::string& message) { log_.write(message); }

    // The hook the desktop face sets once, before any window exists, to hear
    // of changes; called without any lock.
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

    Status startProvider(bool mock) { return provider_->start(mock); }
    void stopProvider() { provider_->stop(); }

    // Asks the home PC. With an empty `conversation` the question starts a
    // new conversation in `cwd` with `backendName`; else it continues that
    // conversation, in its folder, with its agent and in its agent session,
    // whatever `cwd` and `backendName` say. `mode` is the permission mode's
    // name (permission_mode.hpp): empty, a new conversation asks in "ask"
    // and a follow-up in its conversation's mode; a mode given is the
    // conversation's from then on.
    Result<askedJob> submitAsk(const std::string& prompt, const std::string& cwd, const std::string& backendName,
                               const std::string& conversation = {}, const std::string& mode = {}) {
        return client_->submitAsk(prompt, cwd, backendName, conversation, mode);
    }
    // The job as the relay has it; what the read saw is written down (its
    // conversation turn, and the history record of a job seen ended).
    Result<Job> getJob(const std::string& id) { return client_->getJob(id); }
    // getJob with the job's transcript. With `after`, first waits (as long as
    // the relay holds the read, about 20 s) until the transcript has chunks
    // after `after` or the job ends; without it, answers at once with the
    // transcript the relay holds. A relay that keeps no progress is not
    // waited for, and its jobs have no transcript.
    Result<watchedJob> watchJob(const std::string& id, std::optional<int64_t> after) {
        return client_->watchJob(id, after);
    }
    // Stops a job of this client: a queued one fails at once, a running one
    // once its home PC has killed the agent. The job as it then stands.
    Result<Job> cancelJob(const std::string& id) { return client_->cancelJob(id); }
    // Sends this client's signed decision on an open request of job `jobID`'s
    // agent; the request is then no longer open here. Fails with kind
    // notFound for a request it does not hold open and conflict when the
    // relay says the job has ended (its requests go with it).
    Status decideApproval(const std::string& jobID, const std::string& requestID, const approvalDecision& d) {
        return client_->decideApproval(jobID, requestID, d);
    }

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

    // Whether the client's home PC is there; never waits for the relay.
    homePresence homePresenceNow();
    presenceWatch& presence() { return *presence_; }

    // Provider loops whose task has not ended yet (an old loop finishing its
    // job after a stop and a new start counts until it has answered).
    size_t liveLoops() { return provider_->liveLoops(); }

    // Unix seconds now, by the clock the application was made with.
    int64_t clock() const { return tuning_.clock(); }

    // Answers waiting to be posted again.
    resultOutbox& outbox() { return provider_->outbox(); }

    // The nonces of the signed jobs this home PC ran (a lock of their own).
    nonceStore& nonces() { return provider_->nonces(); }

private:
    // Trust version 1 on the client.
    Result<enrollResult> enrollWithInvite(const enrollRequest& req);
    // Old configurations get identity keys at start.
    void addMissingSigningKeys();

    const stateTuning tuning_;
    const AgentDetection detection_;
    // The system's entry as last read: a refresh of the faces reads no file.
    std::atomic<bool> startWithSystem_{false};
    std::function<void()> onChange_;  // set once, before any part can call it

    configStore config_;                                                        // has its own lock
    activityLog log_;                                                           // has its own lock
    const std::shared_ptr<statsStore> stats_ = std::make_shared<statsStore>();  // has its own lock
    const std::unique_ptr<conversationBook> conversations_;                     // has its own lock

    std::mutex enrollMu_;  // held for a whole enrolment; never taken under another lock
    std::atomic<int> enrolling_{0};

    // Its worker tells of changes through this object: it goes before the rest.
    const std::unique_ptr<presenceWatch> presence_ = std::make_unique<presenceWatch>();  // has its own lock

    std::unique_ptr<homeProvider> provider_;  // joins its loops when it goes
    // Last, so it goes first: its watch reads jobs through the parts above.
    std::unique_ptr<clientRequests> client_;
};

}  // namespace korvane
