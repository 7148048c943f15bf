// Counts open connections per client address and in all, and turns away those
// beyond either cap. A pass is held for as long as its connection lives.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "relay/http/access_log.hpp"

namespace korvane::relay {

class connectionGate {
public:
    enum class verdict { admitted, addressFull, relayFull };
    class pass;

    connectionGate(size_t perAddress, size_t total) : perAddress_(perAddress), total_(total) {}

    // A pass for a new connection from `addr`, or null with the reason.
    std::unique_ptr<pass> admit(const std::string& addr, verdict& why);
    // A pass counted in the total only, for a connection whose client is
    // named later (by the balancer's PROXY header); pass::place counts it
    // for that client.
    std::unique_ptr<pass> admitUnplaced(verdict& why);
    size_t open();

private:
    verdict place(const std::string& addr);
    void leave(const std::optional<std::string>& addr);

    const size_t perAddress_;
    const size_t total_;
    std::mutex mu_;
    std::unordered_map<std::string, size_t> byAddress_;
    size_t open_ = 0;
};

class connectionGate::pass {
public:
    explicit pass(connectionGate& gate) : gate_(gate) {}
    ~pass() { gate_.leave(addr_); }
    pass(const pass&) = delete;
    pass& operator=(const pass&) = delete;

    // Counts the connection for `addr` unless that address is full; once only.
    verdict place(const std::string& addr);

private:
    connectionGate& gate_;
    std::optional<std::string> addr_;
};

// The refusals of connections, logged at most once a second with their count
// since the last line, so that a flood writes one line a second.
class refusalLog {
public:
    void note(accessLog& log, const std::string& remote, const std::string& reason);

private:
    std::mutex mu_;
    size_t since_ = 0;
    std::chrono::steady_clock::time_point last_;
};

const char* refusalReason(connectionGate::verdict why);

}  // namespace korvane::relay
