// The requests of the home PC's agent that wait for this client's decision,
// as read from its jobs' progress streams. No lock of its own: the state
// keeps it under its lock.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/client/approval_view.hpp"

namespace korvane {

class approvalsWaiting {
public:
    // How many settled requests and ended jobs are remembered, so that a
    // progress page read again (a second reader, a transcript dropped and
    // read from its start) does not open them once more.
    static constexpr size_t maxRemembered = 1024;

    // Opens a request; one held, settled already, or of a job that has
    // ended is left as it is. False when nothing changed.
    bool open(openApproval a);
    // The request is no longer open (withdrawn by the home PC, or decided
    // here). False when it was not open.
    bool settle(const std::string& jobID, const std::string& requestID);
    // A job's end: its open requests go, and none of it opens again.
    bool endJob(const std::string& jobID);

    bool holds(const std::string& jobID, const std::string& requestID) const;
    // Every open request, oldest first.
    const std::vector<openApproval>& all() const { return open_; }

private:
    static void remember(std::set<std::string>& seen, std::deque<std::string>& order, std::string key);

    std::vector<openApproval> open_;  // oldest first
    std::set<std::string> settled_;   // "job request"
    std::deque<std::string> settledOrder_;
    std::set<std::string> ended_;
    std::deque<std::string> endedOrder_;
};

}  // namespace korvane
