// Counts open connections per client address and in all, and turns away those
// beyond either cap. A pass is held for as long as its connection lives.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace korvane::relay {

class connectionGate {
public:
    enum class verdict { admitted, addressFull, relayFull };
    class pass;

    connectionGate(size_t perAddress, size_t total) : perAddress_(perAddress), total_(total) {}

    // A pass for a new connection from `addr`, or null with the reason.
    std::unique_ptr<pass> admit(const std::string& addr, verdict& why);
    size_t open();

private:
    void leave(const std::string& addr);

    const size_t perAddress_;
    const size_t total_;
    std::mutex mu_;
    std::unordered_map<std::string, size_t> byAddress_;
    size_t open_ = 0;
};

class connectionGate::pass {
public:
    pass(connectionGate& gate, std::string addr) : gate_(gate), addr_(std::move(addr)) {}
    ~pass() { gate_.leave(addr_); }
    pass(const pass&) = delete;
    pass& operator=(const pass&) = delete;

private:
    connectionGate& gate_;
    std::string addr_;
};

}  // namespace korvane::relay
