// A cancellation-and-deadline signal shared between the task that owns some
// work and the tasks doing it: the provider's stop signal, a job's 10-minute
// limit, the 10-second version probe. Cancelling never blocks; waiting wakes
// up as soon as the signal is raised or the deadline passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // A signal that ends only when cancelled.
    static Context background() { return Context(std::nullopt); }
    // A signal that ends after `d` or when cancelled.
    static Context withTimeout(Clock::duration d) { return Context(Clock::now() + d); }

    // Raises the signal for every copy of this context. Idempotent, never blocks.
    void cancel() const {
        {
            std::lock_guard lk(s_->mu);
            s_->cancelled = true;
        }
        s_->cv.notify_all();
    }

    // True once cancelled or past the deadline.
    bool done() const {
        std::lock_guard lk(s_->mu);
        return s_->cancelled || (s_->deadline && Clock::now() >= *s_->deadline);
    }

    bool cancelled() const {
        std::lock_guard lk(s_->mu);
        return s_->cancelled;
    }

    std::optional<Clock::time_point> deadline() const { return s_->deadline; }

    // Waits up to `d`; returns early (true) when the signal ends first.
    bool waitFor(Clock::duration d) const {
        auto until = Clock::now() + d;
        std::unique_lock lk(s_->mu);
        if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
        s_->cv.wait_until(lk, until, [&] { return s_->cancelled; });
        return s_->cancelled || (s_->deadline && Clock::now() >= *s_->deadline);
    }

private:
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool cancelled = false;
        std::optional<Clock::time_point> deadline;
    };
    explicit Context(std::optional<Clock::time_point> dl) : s_(std::make_shared<Shared>()) {
        s_->deadline = dl;
    }
    std::shared_ptr<Shared> s_;
};

}  // namespace korvane
