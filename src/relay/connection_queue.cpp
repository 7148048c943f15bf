/*
 * Counts running threads in active_: enqueue takes a slot before spawning, and the thread returns
 * it after fn.
 */
#include "relay/connection_queue.hpp"

#include <thread>

namespace korvane::relay {

void connectionQueue::enqueue(std::function<void()> fn) {
    {
        std::unique_lock lk(mu_);
        changed_.wait(lk, [&] { return active_ < max_; });
        ++active_;
    }
    std::thread([this, fn = std::move(fn)] {
        fn();
        std::lock_guard lk(mu_);
        --active_;
        // Wakes all, because enqueue and shutdown wait on the same condition for different counts.
        changed_.notify_all();
    }).detach();
}

void connectionQueue::shutdown() {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return active_ == 0; });
}

}  // namespace korvane::relay
