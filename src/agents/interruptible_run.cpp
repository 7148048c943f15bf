/*
 * Runs the work on the calling thread beside a watcher thread; they share two flags under one
 * mutex, one set when the work returns, one by the cancel hook.
 */
#include "agents/interruptible_run.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvane {

void runInterruptible(const Context& ctx, std::chrono::milliseconds grace, const std::function<void()>& interrupt,
                      const std::function<void(const Context& own)>& work) {
    // Nothing has started that could stop by itself.
    if (ctx.done()) {
        work(ctx);
        return;
    }
    const Context own = Context::background();
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
    bool cancelled = false;
    auto hook = ctx.onCancel([&] {
        std::lock_guard lk(mu);
        cancelled = true;
        cv.notify_all();
    });
    std::thread watcher([&] {
        std::unique_lock lk(mu);
        auto ended = [&] { return over || cancelled; };
        // A deadline raises no cancel wake-up, so the wait itself must time out.
        if (auto dl = ctx.deadline()) cv.wait_until(lk, *dl, ended);
        else cv.wait(lk, ended);
        if (over) return;
        // Unlocked so that neither the hook nor the finishing work blocks while the interrupt
        // runs.
        lk.unlock();
        interrupt();
        lk.lock();
        if (!cv.wait_for(lk, grace, [&] { return over; })) own.cancel();
    });
    work(own);
    {
        std::lock_guard lk(mu);
        over = true;
    }
    cv.notify_all();
    watcher.join();
}

}  // namespace korvane
