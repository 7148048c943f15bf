// The client's requests of its home PC through the relay: questions asked,
// jobs read with their transcripts and open requests, cancels and
// decisions, and the background watch of the jobs no face reads. The
// client's trust version 1 (signed jobs, checked answers and progress)
// goes with them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/approval.hpp"
#include "app/client/approval_view.hpp"
#include "app/client/approvals_waiting.hpp"
#include "app/client/conversations.hpp"
#include "app/core/activity_log.hpp"
#include "app/core/config_store.hpp"
#include "app/core/stats.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "protocol/records.hpp"

namespace korvane {

// A client job with what its home PC has reported of its progress so far.
struct watchedJob {
    Job job;
    std::string progress;                 // the transcript: readable lines, oldest first
    int64_t progressSeq = 0;              // the number of its last chunk; 0 while there is none
    std::vector<openApproval> approvals;  // its requests that wait for a decision, oldest first
};

// A question as asked, and the job and conversation it went into.
struct askedJob {
    Job job;
    std::string conversation;  // the conversation's id
};

// Whether a relay with these features carries a running job's requests to
// its client (progress) and the client's decisions back (client-messages).
bool relayCarriesApprovals(const std::vector<std::string>& features);

// The client's requests that wait for a decision, and whether its relay can
// carry a decision at all.
struct openApprovals {
    std::vector<openApproval> all;  // oldest first
    bool carried = true;
};

// What the requests work with; the references outlive them.
struct clientParts {
    configStore& config;
    statsStore& stats;
    activityLog& log;
    conversationBook& conversations;
    std::function<void()> changed;   // tells the faces; called without any lock of the requests'
    std::function<int64_t()> clock;  // Unix seconds now, for trust's time checks
};

class clientRequests {
public:
    explicit clientRequests(clientParts parts) : parts_(std::move(parts)) {}
    // Stops and joins the background watch.
    ~clientRequests();
    clientRequests(const clientRequests&) = delete;
    clientRequests& operator=(const clientRequests&) = delete;

    // The client identity, or why there is none.
    Result<std::shared_ptr<const Client>> enrolledClient() const;

    // See state::submitAsk.
    Result<askedJob> submitAsk(const std::string& prompt, const std::string& cwd, const std::string& backendName,
                               const std::string& conversation, const std::string& mode);
    // The job as the relay has it, its answer checked against the pinned
    // home PC; writes nothing down. A job the relay no longer knows fails
    // with the relay's 404.
    Result<Job> fetchJob(const std::string& id);
    // Writes down what a read saw: the job's conversation turn and, once the
    // job has ended, its history record and the end of its open requests.
    // Also for a job asked before a restart of this program, whose turn
    // would otherwise wait for its answer for ever.
    void noteSeen(const Job& job);
    // The relay no longer knows the job (expired and deleted): it will never
    // answer, so its turn ends and its requests go.
    void noteGone(const std::string& id);
    // fetchJob, then noteSeen or noteGone by what it found.
    Result<Job> getJob(const std::string& id);
    Result<watchedJob> watchJob(const std::string& id, std::optional<int64_t> after);
    Result<Job> cancelJob(const std::string& id);
    Status decideApproval(const std::string& jobID, const std::string& requestID, const approvalDecision& d);

    // Open requests as known now; `consumer` is the identity the faces show.
    openApprovals approvals(const std::shared_ptr<const Client>& consumer);
    // Whether the relay listed another key for the pinned home PC at the last ask.
    bool homeKeyChangedSeen();
    // A new pin starts with nothing seen against it.
    void forgetHomeKeyChange();
    // Started once a client identity is seen.
    void startWatch();

private:
    using clientPtr = std::shared_ptr<const Client>;
    // What a progress chunk brought besides transcript text.
    struct chunkNews {
        std::optional<openApproval> opened;
        std::string withdrawn;  // the request's id
    };
    // A client job submitted by this process whose end has not been seen yet.
    struct pendingJob {
        std::shared_ptr<RequestRecord> rec;
        std::chrono::steady_clock::time_point started;
    };
    struct transcript {
        std::string text;
        int64_t seq = 0;
        uint64_t touched = 0;  // the order of last use, for dropping the oldest
    };
    static constexpr size_t maxTranscripts = 64;

    void logf(const std::string& line) { parts_.log.write(line); }
    Result<Job> submitSigned(const clientPtr& consumer, const std::string& prompt, const followUp& ask);
    void checkAnswer(Job& job);
    // The signed cancel of job `id` to send with the cancel: empty when this
    // client pinned no home PC or no longer knows the job's nonce.
    Result<std::string> signCancel(const Client& consumer, const std::string& id, bool relayCarriesIt);
    // Opens each chunk of `page` signed by the pinned home PC: transcript
    // text stays in the chunk, a request or its withdrawal goes into `news`
    // under the chunk's number (and the chunk's text is emptied).
    void checkProgress(const std::string& id, ProgressPage& page, std::map<int64_t, chunkNews>& news);
    // Notes whether the relay lists another key for the pinned home PC, and
    // returns the device its jobs go to ("" when it cannot be told).
    std::string noteHomeKey(const clientPtr& consumer);
    // A failed job that the home PC did not answer: its error is the relay's.
    void labelRelayEnd(Job& job);
    // The client identity's relay features, asking the relay the first time.
    std::vector<std::string> relayFeatures(const clientPtr& consumer);
    void addProgress(const std::string& id, const ProgressPage& page, std::map<int64_t, chunkNews>& news);
    // watchJob without the note that a face reads the job.
    Result<watchedJob> readJob(const std::string& id, std::optional<int64_t> after);
    void watchLoop(const Context& stop);

    clientParts parts_;

    std::mutex mu_;  // guards everything below but the watch thread
    std::map<std::string, std::shared_ptr<pendingJob>> pending_;
    std::map<std::string, transcript> transcripts_;
    uint64_t transcriptUses_ = 0;
    // What the client's relay speaks beyond the base protocol, asked once per
    // identity; unknown while the relay could not be asked.
    clientPtr featuresOf_;
    std::vector<std::string> relayFeatures_;
    // The requests of the home PC's agent that wait for a decision.
    approvalsWaiting approvals_;
    // The jobs of this client's that a face read lately: a running job no
    // face reads is read in the background, so that its requests reach the
    // status all the same.
    std::map<std::string, int> reading_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastRead_;
    // The nonce of each signed job this client sent, for checking that an
    // answer belongs to its job; the newest few hundred only.
    std::map<std::string, std::string> sentNonces_;
    std::vector<std::string> sentOrder_;
    bool homeKeyChanged_ = false;
    // Jobs this client cancelled: a cancel mark is the relay's, so an answer
    // "cancelled by the client" for any other job was the relay's doing.
    std::vector<std::string> cancelledByUs_;

    std::once_flag watchOnce_;
    std::thread watch_;
    Context watchStop_ = Context::background();
};

}  // namespace korvane
