/*
 * Lets pollers sleep on a condition variable per mesh until that mesh's generation moves. A ticket
 * notes the generation when it is made, so a signal sent before wait makes wait return at once.
 * The slot lives while a ticket counts in waiters.
 */
#include "relay/mesh_signals.hpp"

namespace korvane::relay {

meshSignals::ticket::ticket(meshSignals& owner, std::string mesh) : owner_(owner), mesh_(std::move(mesh)) {
    std::lock_guard lk(owner_.mu_);
    auto& s = owner_.slots_[mesh_];
    ++s.waiters;
    seen_ = s.generation;
}

meshSignals::ticket::~ticket() {
    std::lock_guard lk(owner_.mu_);
    auto it = owner_.slots_.find(mesh_);
    if (it != owner_.slots_.end() && --it->second.waiters == 0) owner_.slots_.erase(it);
}

bool meshSignals::ticket::wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock lk(owner_.mu_);
    // The reference outlasts the unlocked sleep: map nodes do not move, and this ticket's count
    // keeps the slot from being erased.
    auto& s = owner_.slots_[mesh_];
    s.cv.wait_until(lk, until, [&] { return owner_.stopping_ || s.generation != seen_; });
    bool signalled = s.generation != seen_;
    seen_ = s.generation;
    return signalled && !owner_.stopping_;
}

void meshSignals::signal(const std::string& mesh) {
    std::lock_guard lk(mu_);
    auto it = slots_.find(mesh);
    if (it == slots_.end()) return;  // nobody is waiting on this mesh
    ++it->second.generation;
    it->second.cv.notify_all();
}

void meshSignals::shutdown() {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (auto& [_, s] : slots_) s.cv.notify_all();
}

bool meshSignals::stopping() {
    std::lock_guard lk(mu_);
    return stopping_;
}

}  // namespace korvane::relay
