// Limits failed enrolments per client address: after `maxFailures` failures
// within one window, that address is refused until its window ends. An IPv6
// peer counts per /64, the least a subscriber is given, so its other
// addresses are the same peer. The table is bounded; when it is full,
// expired windows go first, then the oldest window, so a flood of addresses
// cannot grow memory without end.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace korvane::relay {

class joinLimiter {
public:
    using clock = std::chrono::steady_clock;

    joinLimiter(int maxFailures, clock::duration window, size_t maxAddresses = 10000)
        : maxFailures_(maxFailures), window_(window), maxAddresses_(maxAddresses) {}

    // True while `addr` has used up its failures for the current window.
    bool blocked(const std::string& addr, clock::time_point now);
    void recordFailure(const std::string& addr, clock::time_point now);
    size_t size();

    // The peer an address counts for: an IPv4 address (one seen through a
    // dual-stack socket included) as it is, an IPv6 one as its /64.
    static std::string peerOf(const std::string& addr);

private:
    struct entry {
        clock::time_point start;
        int failures = 0;
    };
    void makeRoom(clock::time_point now);

    const int maxFailures_;
    const clock::duration window_;
    const size_t maxAddresses_;
    std::mutex mu_;
    std::unordered_map<std::string, entry> table_;
};

}  // namespace korvane::relay
