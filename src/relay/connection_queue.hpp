// The HTTP server's task queue: a thread per connection, so a held long poll
// never delays other devices, with a ceiling on how many run at once. At the
// ceiling the accept loop waits for a free slot instead of spawning more.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace korvane::relay {

class connectionQueue : public httplib::TaskQueue {
public:
    explicit connectionQueue(size_t maxActive) : max_(maxActive) {}

    void enqueue(std::function<void()> fn) override;
    // Waits until every connection has been served.
    void shutdown() override;

private:
    const size_t max_;
    std::mutex mu_;
    std::condition_variable changed_;
    size_t active_ = 0;
};

}  // namespace korvane::relay
