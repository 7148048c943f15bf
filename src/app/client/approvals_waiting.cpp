/*
 * Tracks open requests in a list, and closed ones in two remembered sets that open() consults
 * before it adds anything. Settling or ending is recorded even when nothing was open, so a request
 * read after its own end stays closed.
 */
#include "app/client/approvals_waiting.hpp"

#include <algorithm>

namespace korvane {
namespace {

std::string keyOf(const std::string& jobID, const std::string& requestID) { return jobID + " " + requestID; }

}  // namespace

bool approvalsWaiting::open(openApproval a) {
    if (a.request.id.empty() || ended_.count(a.jobID) || settled_.count(keyOf(a.jobID, a.request.id)) ||
        holds(a.jobID, a.request.id))
        return false;
    open_.push_back(std::move(a));
    return true;
}

bool approvalsWaiting::settle(const std::string& jobID, const std::string& requestID) {
    remember(settled_, settledOrder_, keyOf(jobID, requestID));
    return std::erase_if(open_, [&](const openApproval& a) { return a.jobID == jobID && a.request.id == requestID; }) >
           0;
}

bool approvalsWaiting::endJob(const std::string& jobID) {
    remember(ended_, endedOrder_, jobID);
    return std::erase_if(open_, [&](const openApproval& a) { return a.jobID == jobID; }) > 0;
}

bool approvalsWaiting::holds(const std::string& jobID, const std::string& requestID) const {
    return std::ranges::any_of(open_,
                               [&](const openApproval& a) { return a.jobID == jobID && a.request.id == requestID; });
}

// The set answers lookups and the deque keeps arrival order, so the oldest key goes when the
// 1025th comes in. A key seen again returns early and keeps its place, which holds the two
// containers to the same keys.
void approvalsWaiting::remember(std::set<std::string>& seen, std::deque<std::string>& order, std::string key) {
    if (!seen.insert(key).second) return;
    order.push_back(std::move(key));
    if (order.size() > maxRemembered) {
        seen.erase(order.front());
        order.pop_front();
    }
}

}  // namespace korvane
