#include "relay/http/connection_gate.hpp"

namespace korvane::relay {

std::unique_ptr<connectionGate::pass> connectionGate::admit(const std::string& addr, verdict& why) {
    std::lock_guard lk(mu_);
    if (open_ >= total_) {
        why = verdict::relayFull;
        return nullptr;
    }
    auto& n = byAddress_[addr];
    if (n >= perAddress_) {
        why = verdict::addressFull;
        return nullptr;
    }
    ++n;
    ++open_;
    why = verdict::admitted;
    return std::make_unique<pass>(*this, addr);
}

size_t connectionGate::open() {
    std::lock_guard lk(mu_);
    return open_;
}

void connectionGate::leave(const std::string& addr) {
    std::lock_guard lk(mu_);
    --open_;
    auto it = byAddress_.find(addr);
    if (it != byAddress_.end() && --it->second == 0) byAddress_.erase(it);
}

}  // namespace korvane::relay
