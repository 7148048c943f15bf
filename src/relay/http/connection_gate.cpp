/*
 * Holds connections to two ceilings, one for the whole relay and one per address. A pass counts
 * toward the total from the start and toward an address once place succeeds, so a connection whose
 * client address is not yet known is already counted. leave takes back both counts, and mu_ guards
 * them.
 */
#include "relay/http/connection_gate.hpp"

namespace korvane::relay {

std::unique_ptr<connectionGate::pass> connectionGate::admit(const std::string& addr, verdict& why) {
    auto p = admitUnplaced(why);
    if (p && (why = p->place(addr)) != verdict::admitted) return nullptr;
    return p;
}

std::unique_ptr<connectionGate::pass> connectionGate::admitUnplaced(verdict& why) {
    std::lock_guard lk(mu_);
    if (open_ >= total_) {
        why = verdict::relayFull;
        return nullptr;
    }
    ++open_;
    why = verdict::admitted;
    return std::make_unique<pass>(*this);
}

connectionGate::verdict connectionGate::pass::place(const std::string& addr) {
    if (addr_) return verdict::admitted;
    verdict why = gate_.place(addr);
    // Set only on admission, so leave never lowers a count that was not raised. It also makes a
    // second call count nothing.
    if (why == verdict::admitted) addr_ = addr;
    return why;
}

connectionGate::verdict connectionGate::place(const std::string& addr) {
    std::lock_guard lk(mu_);
    auto& n = byAddress_[addr];
    if (n >= perAddress_) return verdict::addressFull;
    ++n;
    return verdict::admitted;
}

size_t connectionGate::open() {
    std::lock_guard lk(mu_);
    return open_;
}

void connectionGate::leave(const std::optional<std::string>& addr) {
    std::lock_guard lk(mu_);
    --open_;
    if (!addr) return;
    auto it = byAddress_.find(*addr);
    // Dropped at zero, or the map would grow with every address ever seen.
    if (it != byAddress_.end() && --it->second == 0) byAddress_.erase(it);
}

void refusalLog::note(accessLog& log, const std::string& remote, const std::string& reason) {
    std::lock_guard lk(mu_);
    // Counted before the time check, so held-back refusals show up later: three within a second of
    // the last line make the next one say 4, with only the newest remote and reason.
    ++since_;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    log.write("connection_refused", Json{{"remote", remote}, {"reason", reason}, {"count", since_}});
    since_ = 0;
    last_ = now;
}

const char* refusalReason(connectionGate::verdict why) {
    return why == connectionGate::verdict::addressFull ? "too many connections from this address"
                                                       : "too many connections";
}

}  // namespace korvane::relay
