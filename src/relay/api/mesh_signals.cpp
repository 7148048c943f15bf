/*
 * Pairs each key with a slot that holds a generation number and the waiters registered on it. A
 * ticket remembers the generation it last saw; a wait completes at once if the slot has moved on,
 * and otherwise leaves a waiter for a signal, its deadline or shutdown to fire. Waiters are
 * collected under the mutex but fired after it is released, because a wake callback locks it
 * again.
 */
#include "relay/api/mesh_signals.hpp"

#include <boost/asio/steady_timer.hpp>

namespace korvane::relay {

struct meshSignals::waiter {
    explicit waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
    // Whichever comes first of the signal, the deadline and shutdown wins;
    // the timer is left to run out rather than cancelled from another thread.
    std::atomic<bool> fired{false};
    std::function<void(bool)> wake;
    boost::asio::steady_timer timer;
};

void meshSignals::fire(const std::shared_ptr<waiter>& w, bool signalled) {
    // The exchange lets one caller through, so a signal racing the deadline still wakes once.
    if (w->fired.exchange(true)) return;
    // Moved out so that what the callback holds is freed after this call, though the timer may
    // keep the waiter until its deadline.
    auto wake = std::move(w->wake);
    w->wake = nullptr;
    wake(signalled);
}

meshSignals::ticket::ticket(meshSignals& owner, std::string key) : owner_(owner), key_(std::move(key)) {
    std::lock_guard lk(owner_.mu_);
    auto& s = owner_.slots_[key_];
    ++s.tickets;
    seen_ = s.generation;
}

meshSignals::ticket::~ticket() {
    std::lock_guard lk(owner_.mu_);
    auto it = owner_.slots_.find(key_);
    // The last ticket takes the slot with it; a later one starts again from generation 0.
    if (it != owner_.slots_.end() && --it->second.tickets == 0) owner_.slots_.erase(it);
}

void meshSignals::ticket::asyncWait(std::chrono::steady_clock::time_point until, std::function<void(bool)> wake) {
    std::unique_lock lk(owner_.mu_);
    auto& s = owner_.slots_[key_];
    if (owner_.stopping_ || s.generation != seen_ || std::chrono::steady_clock::now() >= until) {
        // A missed signal wins over a passed deadline, and shutdown wins over both. With 4 seen
        // and the slot at 5, the wait ends with true.
        bool signalled = s.generation != seen_ && !owner_.stopping_;
        seen_ = s.generation;
        lk.unlock();
        wake(signalled);
        return;
    }
    auto w = std::make_shared<waiter>(owner_.timers_);
    // Waking moves the ticket past the signal that woke it.
    w->wake = [this, wake = std::move(wake)](bool signalled) {
        if (signalled) {
            std::lock_guard lk(owner_.mu_);
            if (auto it = owner_.slots_.find(key_); it != owner_.slots_.end()) seen_ = it->second.generation;
        }
        wake(signalled);
    };
    // Timed-out waiters of this key are dropped here and at each signal.
    std::erase_if(s.waiters, [](const auto& x) { return x->fired.load(); });
    // Registered under the same lock as the generation check, so no signal can fall between the
    // two. The callback points to this ticket, which must outlive the wait.
    s.waiters.push_back(w);
    w->timer.expires_at(until);
    w->timer.async_wait([w](const boost::system::error_code&) { fire(w, false); });
}

void meshSignals::signal(const std::string& key) {
    wakeLocal(key);
    // Waiters elsewhere may wait on a key nobody waits on here.
    if (auto* bus = bus_.load()) bus->publish(key);
}

void meshSignals::attach(signalBus& bus) {
    // Signals from the bus go to wakeLocal, not signal, so they are not published again.
    bus.start([this](const std::string& key) { wakeLocal(key); }, [this] { wakeAll(); });
    bus_.store(&bus);
}

void meshSignals::wakeAll() {
    std::vector<std::shared_ptr<waiter>> woken;
    {
        std::lock_guard lk(mu_);
        for (auto& [_, s] : slots_) {
            ++s.generation;
            woken.insert(woken.end(), s.waiters.begin(), s.waiters.end());
            s.waiters.clear();
        }
    }
    for (auto& w : woken) fire(w, true);
}

void meshSignals::wakeLocal(const std::string& key) {
    std::vector<std::shared_ptr<waiter>> woken;
    {
        std::lock_guard lk(mu_);
        auto it = slots_.find(key);
        if (it == slots_.end()) return;  // nobody is waiting on this key
        ++it->second.generation;
        woken.swap(it->second.waiters);
    }
    for (auto& w : woken) fire(w, true);
}

void meshSignals::shutdown() {
    std::vector<std::shared_ptr<waiter>> woken;
    {
        std::lock_guard lk(mu_);
        // Set under the lock that empties the slots, so a wait that comes later sees it and
        // registers nothing.
        stopping_ = true;
        for (auto& [_, s] : slots_) {
            woken.insert(woken.end(), s.waiters.begin(), s.waiters.end());
            s.waiters.clear();
        }
    }
    for (auto& w : woken) fire(w, false);
}

bool meshSignals::stopping() {
    std::lock_guard lk(mu_);
    return stopping_;
}

}  // namespace korvane::relay
