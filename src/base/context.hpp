// A cancellation-and-deadline signal shared between the task that owns some
// work and the tasks doing it: the provider's stop signal, a job's 10-minute
// limit, the 10-second version probe. Cancelling never blocks; waiting wakes
// up as soon as the signal is raised or the deadline passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

class Context {
    struct Shared;

public:
    using Clock = std::chrono::steady_clock;

    // A signal that ends only when cancelled.
    static Context background() { return Context(std::nullopt); }
    // A signal that ends after `d` or when cancelled.
    static Context withTimeout(Clock::duration d) { return Context(Clock::now() + d); }

    // Raises the signal for every copy of this context. Idempotent; blocks
    // only while the cancel hooks (which must be quick) run.
    void cancel() const {
        {
            std::lock_guard lk(s_->mu);
            if (s_->cancelled) return;
            s_->cancelled = true;
        }
        s_->cv.notify_all();
        std::lock_guard hk(s_->hookMu);
        for (auto& [id, fn] : s_->hooks) fn();
        s_->hooks.clear();
    }

    // Runs `fn` when the signal is cancelled (at once when it already is),
    // for as long as the returned object lives: work that sleeps in a system
    // call (a network wait) uses it to wake up. Once the object is gone, `fn`
    // is neither running nor will it run.
    class hook {
    public:
        hook() = default;
        hook(hook&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
        hook& operator=(hook&&) = delete;
        hook(const hook&) = delete;
        ~hook() {
            if (!s_) return;
            std::lock_guard hk(s_->hookMu);
            s_->hooks.erase(id_);
        }

    private:
        friend class Context;
        hook(std::shared_ptr<Shared> s, uint64_t id) : s_(std::move(s)), id_(id) {}
        std::shared_ptr<Shared> s_;
        uint64_t id_ = 0;
    };
    [[nodiscard]] hook onCancel(std::function<void()> fn) const {
        std::lock_guard hk(s_->hookMu);
        if (cancelled()) {
            fn();
            return {};
        }
        uint64_t id = ++s_->nextHook;
        s_->hooks.emplace(id, std::move(fn));
        return hook(s_, id);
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
        // Taken after `mu` is released, never together with it.
        std::mutex hookMu;
        std::map<uint64_t, std::function<void()>> hooks;
        uint64_t nextHook = 0;
    };
    explicit Context(std::optional<Clock::time_point> dl) : s_(std::make_shared<Shared>()) { s_->deadline = dl; }
    std::shared_ptr<Shared> s_;
};

}  // namespace korvane
