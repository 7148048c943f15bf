// The home PC's side of one running signed job whose agent may ask its
// client: each request of the agent's goes to the client as a signed
// approval, the client's signed decisions are read and judged (approval
// desk) and handed to the agent, a request nobody answers is denied, and the
// job's work clock stops the agent once it has worked its limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agents/agent_turn.hpp"
#include "app/home/approval_desk.hpp"
#include "app/home/progress_reporter.hpp"
#include "app/trust/rules.hpp"
#include "base/context.hpp"

namespace korvane {

// What the relay has of the client's messages to a job after a number.
struct clientMessages {
    std::vector<std::pair<int64_t, std::string>> messages;  // seq, sealed text
    bool ended = false;                                     // the job is no longer running
};
// One held read of them; ends early when `stop` is raised.
using messageReader = std::function<Result<clientMessages>(int64_t after, const Context& stop)>;

// What a request is about, as the log and the transcript name it: its
// command, file, question or tool.
std::string requestSubject(const approvalRequest& r);

// What makes two requests "the same request again" for an allowance given
// for a conversation: its kind, tool, command and files. A question is never
// the same again.
std::string requestLikeness(const approvalRequest& r);

class jobApprovals {
public:
    struct setup {
        std::shared_ptr<const Client> provider;
        std::string jobID;
        admittedJob signer;
        permissionMode mode = permissionMode::ask;
        std::chrono::milliseconds wait{10 * 60 * 1000};
        std::chrono::milliseconds workLimit{10 * 60 * 1000};
        progressReporter* reporter = nullptr;  // posts the messages; outlives this object
        messageReader read;
        std::function<void(const std::string&)> log;
        Context run = Context::background();  // cancelled when the work clock runs out
        // A failed read is tried again after this pause.
        std::chrono::milliseconds readRetry{1000};
        // Requests allowed for this conversation by earlier questions of it
        // (requestLikeness): allowed again without asking.
        std::vector<std::string> allowedBefore;
    };

    explicit jobApprovals(setup s);
    // Ends as finish does.
    ~jobApprovals();
    jobApprovals(const jobApprovals&) = delete;
    jobApprovals& operator=(const jobApprovals&) = delete;

    // What the turn reports into, and where its decisions come from.
    turnEvents events();
    decisionBox& decisions() { return box_; }

    // The turn has ended: the reader and the timer stop, and every request
    // still open is withdrawn on the client ("the job ended").
    void finish();
    // Whether the work clock stopped the agent.
    bool workUsedUp() const;
    // What the client allowed for the conversation, earlier questions' and
    // this one's, for the next question to go on with.
    std::vector<std::string> allowedForConversation() const;

private:
    void asked(const approvalRequest& r);
    void withdrawnByTool(const std::string& sessionID);
    void postWithdrawn(const deskRequest& d, const std::string& why);
    void readLoop();
    void timerLoop();
    // Tells the timer that what falls due next may have changed.
    void wakeTimer();
    void judge(const std::string& sealed);

    setup s_;
    approvalDesk desk_;
    decisionBox box_;
    Context stop_ = Context::background();  // ends the reader's held read and the timer

    mutable std::mutex mu_;
    std::condition_variable cv_;        // wakes the timer
    bool finished_ = false;             // mu_
    uint64_t changes_ = 0;              // mu_; counts changes of the desk
    bool workUsedUp_ = false;           // mu_
    std::vector<std::string> allowed_;  // mu_; requestLikeness of each allowance for the conversation
    std::thread reader_, timer_;
};

}  // namespace korvane
