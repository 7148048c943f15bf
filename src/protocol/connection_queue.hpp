// The task queue of both HTTP servers (the local page's and the relay's): a
// thread per connection, so a request that waits (a relay call, a held long
// poll) never delays another connection's, with an optional ceiling on how
// many run at once. At the ceiling the accept loop waits for a free slot
// instead of spawning more. Header-only: only the servers, which link the
// HTTP library, include it.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace korvane {

class connectionQueue : public httplib::TaskQueue {
public:
    explicit connectionQueue(size_t maxActive = std::numeric_limits<size_t>::max()) : max_(maxActive) {}

    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock lk(mu_);
            changed_.wait(lk, [&] { return active_ < max_; });
            ++active_;
        }
        std::thread([this, fn = std::move(fn)] {
            fn();
            std::lock_guard lk(mu_);
            --active_;
            changed_.notify_all();
        }).detach();
    }

    // Waits until every connection has been served.
    void shutdown() override {
        std::unique_lock lk(mu_);
        changed_.wait(lk, [&] { return active_ == 0; });
    }

private:
    const size_t max_;
    std::mutex mu_;
    std::condition_variable changed_;
    size_t active_ = 0;
};

}  // namespace korvane
