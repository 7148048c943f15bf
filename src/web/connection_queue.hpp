// The task queue of the local page's HTTP server: a thread per connection, so
// a request that waits (a relay call, a held long poll) never delays another
// connection's, with a ceiling on how many run at once. A connection past the
// ceiling, or one whose thread the system cannot make (the task limit), is
// handed to `refuse` on the accepting thread, which must end it at once: the
// accept loop never waits for a slot, and a failed thread is no abort.
// Header-only: only the servers, which link the HTTP library, include it.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvane {

class connectionQueue : public httplib::TaskQueue {
public:
    using refuser = std::function<void(std::function<void()>)>;
    connectionQueue(size_t maxActive, refuser refuse) : max_(maxActive), refuse_(std::move(refuse)) {}

    void enqueue(std::function<void()> fn) override {
        bool full = false;
        {
            std::lock_guard lk(mu_);
            full = active_ >= max_;
            if (!full) ++active_;
        }
        if (full) {
            refuse_(std::move(fn));
            return;
        }
        try {
            std::thread([this, fn] {
                fn();
                done();
            }).detach();
        } catch (const std::system_error&) {
            done();
            refuse_(std::move(fn));
        }
    }

    // Waits until every connection has been served.
    void shutdown() override {
        std::unique_lock lk(mu_);
        changed_.wait(lk, [&] { return active_ == 0; });
    }

private:
    void done() {
        std::lock_guard lk(mu_);
        --active_;
        changed_.notify_all();
    }

    const size_t max_;
    refuser refuse_;
    std::mutex mu_;
    std::condition_variable changed_;
    size_t active_ = 0;
};

}  // namespace korvane
