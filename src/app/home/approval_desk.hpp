// The requests of one running job's agent that wait for its client: which
// are open under which ids, how long each may wait, which decisions are
// acted on, and the job's work clock, which stands still while any request
// waits. Used from the agent session's thread, the decision reader and the
// job's timer at once; it has a lock of its own and does no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/approval.hpp"
#include "base/result.hpp"

namespace korvane {

// A request as the home PC has put it to its client.
struct deskRequest {
    std::string id;           // the home PC's id: 32 random hex digits, what the client sees
    approvalRequest request;  // request.id is the session's id
    std::chrono::steady_clock::time_point asked;
    int64_t expires = 0;  // Unix seconds when it is denied unanswered
};

// A decision as it opened from its seal, before the desk has judged it.
struct receivedDecision {
    std::string job;      // the nonce of the job it names
    std::string request;  // the home PC's id of the request it names
    approvalDecision decision;
};

// What to do with a decision.
struct deskRuling {
    bool act = false;
    deskRequest settled;  // when act: the request it settles
    std::string ignored;  // when not: the log line that says why
};

inline constexpr const char* decisionNotSigned = "a decision not signed by its client was ignored";
inline constexpr const char* decisionNotOpen = "a decision for a request that is not open was ignored";

class approvalDesk {
public:
    using steadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using unixClock = std::function<int64_t()>;

    // For the job whose nonce is `jobNonce`; each request waits `wait`, and the
    // agent may work `workLimit` (time spent waiting not counted).
    approvalDesk(std::string jobNonce, std::chrono::milliseconds wait, std::chrono::milliseconds workLimit,
                 steadyClock now = std::chrono::steady_clock::now, unixClock unixNow = nullptr);

    // Puts a request of the session's on the desk under a new id of the home PC's.
    Result<deskRequest> open(const approvalRequest& r);
    // The tool took back its request `sessionID`: the request, when it was open.
    std::optional<deskRequest> withdraw(const std::string& sessionID);
    // Judges a decision that opened (or did not: then it is not its client's)
    // and, when it is acted on, settles its request, which no later decision can
    // settle again.
    deskRuling decide(const Result<receivedDecision>& opened);
    // Closes the requests whose wait has run out, oldest first.
    std::vector<deskRequest> expired();
    // Closes every request still open (the job ends), oldest first.
    std::vector<deskRequest> closeAll();

    size_t openCount() const;
    // The soonest moment something falls due: a request's wait, or the end of
    // the work clock (which lies ahead for as long as anything waits).
    std::chrono::steady_clock::time_point nextDue() const;
    // The time the agent has worked so far: since the desk was made, less the
    // time in which at least one request waited.
    std::chrono::milliseconds worked() const;
    // Whether the agent has worked its whole limit.
    bool workUsedUp() const;

    // The text a request is denied with when nobody answers it in time:
    // "nobody answered within 10 minutes".
    std::string timeoutText() const;

private:
    std::chrono::milliseconds workedLocked(std::chrono::steady_clock::time_point now) const;
    void closeLocked(std::vector<deskRequest>::iterator it, std::chrono::steady_clock::time_point now);

    const std::string jobNonce_;
    const std::chrono::milliseconds wait_;
    const std::chrono::milliseconds workLimit_;
    const steadyClock now_;
    const unixClock unixNow_;
    const std::chrono::steady_clock::time_point started_;

    mutable std::mutex mu_;
    std::vector<deskRequest> open_;                                      // mu_; oldest first
    std::chrono::steady_clock::duration waited_{};                       // mu_; closed stretches of waiting
    std::optional<std::chrono::steady_clock::time_point> waitingSince_;  // mu_; while any request is open
};

}  // namespace korvane
