/*
 * Counts failures per address in a fixed window that opens with the first one, and blocks the
 * address once the count reaches the limit. A window that has run out is dropped when its address
 * is next looked up. One mutex guards the table.
 */
#include "relay/join_limiter.hpp"

namespace korvane::relay {

bool joinLimiter::blocked(const std::string& addr, clock::time_point now) {
    std::lock_guard lk(mu_);
    auto it = table_.find(addr);
    if (it == table_.end()) return false;
    if (now - it->second.start >= window_) {
        table_.erase(it);
        return false;
    }
    return it->second.failures >= maxFailures_;
}

void joinLimiter::recordFailure(const std::string& addr, clock::time_point now) {
    std::lock_guard lk(mu_);
    auto it = table_.find(addr);
    if (it != table_.end() && now - it->second.start >= window_) {
        table_.erase(it);
        it = table_.end();
    }
    if (it == table_.end()) {
        if (table_.size() >= maxAddresses_) makeRoom(now);
        it = table_.emplace(addr, entry{now, 0}).first;
    }
    ++it->second.failures;
}

size_t joinLimiter::size() {
    std::lock_guard lk(mu_);
    return table_.size();
}

// Needs mu_ held, as recordFailure does. Live windows are kept if dropping expired ones frees a
// place; otherwise the longest-running one goes, and its count is lost.
void joinLimiter::makeRoom(clock::time_point now) {
    for (auto it = table_.begin(); it != table_.end();) {
        if (now - it->second.start >= window_)
            it = table_.erase(it);
        else
            ++it;
    }
    if (table_.size() < maxAddresses_) return;
    auto oldest = table_.begin();
    for (auto it = table_.begin(); it != table_.end(); ++it)
        if (it->second.start < oldest->second.start) oldest = it;
    table_.erase(oldest);
}

}  // namespace korvane::relay
