/*
 * Keeps one entry per peer, with the start of its window and its failures so far, in a table
 * guarded by one mutex. Checking and recording both reduce the address through peerOf first, so
 * they meet at the same entry. The first failure opens a window and later ones do not extend it.
 * An expired entry goes when its peer is next looked up or when room is needed.
 */
#include "relay/api/join_limiter.hpp"

#include <boost/asio/ip/address.hpp>

namespace korvane::relay {

std::string joinLimiter::peerOf(const std::string& addr) {
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(addr, ec);
    if (ec || !ip.is_v6()) return addr;
    auto v6 = ip.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Clears the lower 64 bits: 2001:db8:1:2:3::4 becomes "2001:db8:1:2::/64".
    for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

bool joinLimiter::blocked(const std::string& addr, clock::time_point now) {
    const std::string peer = peerOf(addr);
    std::lock_guard lk(mu_);
    auto it = table_.find(peer);
    if (it == table_.end()) return false;
    if (now - it->second.start >= window_) {
        table_.erase(it);
        return false;
    }
    return it->second.failures >= maxFailures_;
}

void joinLimiter::recordFailure(const std::string& addr, clock::time_point now) {
    const std::string peer = peerOf(addr);
    std::lock_guard lk(mu_);
    auto it = table_.find(peer);
    if (it != table_.end() && now - it->second.start >= window_) {
        table_.erase(it);
        it = table_.end();
    }
    if (it == table_.end()) {
        // Only a new peer can grow the table, so room is made just here, with the mutex already
        // held.
        if (table_.size() >= maxAddresses_) makeRoom(now);
        it = table_.emplace(peer, entry{now, 0}).first;
    }
    ++it->second.failures;
}

size_t joinLimiter::size() {
    std::lock_guard lk(mu_);
    return table_.size();
}

void joinLimiter::makeRoom(clock::time_point now) {
    for (auto it = table_.begin(); it != table_.end();) {
        if (now - it->second.start >= window_) it = table_.erase(it);
        else ++it;
    }
    if (table_.size() < maxAddresses_) return;
    auto oldest = table_.begin();
    for (auto it = table_.begin(); it != table_.end(); ++it)
        if (it->second.start < oldest->second.start) oldest = it;
    table_.erase(oldest);
}

}  // namespace korvane::relay
