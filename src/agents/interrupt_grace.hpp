// A turn that is stopped (a cancel, the time limit) first gets the chance to
// end cleanly the way its tool allows (an interrupt message on its input),
// and only when that does not end it in time is the tool's tree killed.
//
// A session runs its tool under processContext() instead of the turn's own
// context, hands the clean interrupt in here, and keeps this object alive
// until the tool has ended:
//
//     interruptGrace grace(ctx, [&] { feed->write(interruptMessage); });
//     auto code = runTool(grace.processContext(), path, args, cwd, sink, opts);
//     if (grace.interrupted()) ...  // the turn was stopped, cleanly or not
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.hpp"

namespace korvane {

class interruptGrace {
public:
    static constexpr std::chrono::milliseconds defaultGrace{3000};

    // `interrupt` runs once, on a thread of this object's, as soon as `turn`
    // ends; it must not block (a write to a feed does not). `grace` after
    // that, processContext() ends too, unless this object is gone first.
    interruptGrace(const Context& turn, std::function<void()> interrupt,
                   std::chrono::milliseconds grace = defaultGrace);
    // The tool has ended: nothing more is interrupted or killed.
    ~interruptGrace();
    interruptGrace(const interruptGrace&) = delete;
    interruptGrace& operator=(const interruptGrace&) = delete;

    // The context the tool's process runs under: it ends only when the grace
    // after an interrupt has passed.
    const Context& processContext() const { return process_; }
    // Whether the turn's context ended and the interrupt was sent.
    bool interrupted() const { return interrupted_; }

private:
    void watch(std::function<void()> interrupt, std::chrono::milliseconds grace);

    Context turn_;
    Context process_ = Context::background();
    std::atomic<bool> interrupted_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace korvane
