/*
 * Checks the order in which runInterruptible stops its work, using a polling loop instead of a
 * process. When the caller's context ends, the interrupt callback runs first, and the work's own
 * context ends only if the work is still going after the grace. The loop records which of the two
 * it met.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agents/interruptible_run.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Work that waits for its context, or for the interrupt when `obeys`.
struct outcome {
    int interrupts = 0;
    bool killed = false;
};

outcome run(const Context& ctx, bool obeys, std::chrono::milliseconds workFor = 10s) {
    outcome o;
    std::atomic<bool> asked{false};
    runInterruptible(
        ctx, 200ms,
        [&] {
            ++o.interrupts;
            asked = true;
        },
        [&](const Context& own) {
            const auto end = std::chrono::steady_clock::now() + workFor;
            // Three ways out: the work is finished, its own context has ended, or it was asked and
            // obeys. Only the second makes `killed` true below.
            while (std::chrono::steady_clock::now() < end && !own.done() && !(obeys && asked))
                std::this_thread::sleep_for(5ms);
            o.killed = own.done();
        });
    return o;
}

TEST(InterruptibleRun, TheWorkIsAskedToStopFirstAndStoppedWhenItDoesNot) {
    struct runCase {
        const char* name;
        bool obeys;
        int interrupts;
        bool killed;
    };
    for (const auto& c : {runCase{"it stops when asked", true, 1, false}, runCase{"it goes on", false, 1, true}}) {
        SCOPED_TRACE(c.name);
        auto ctx = Context::background();
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            ctx.cancel();
        });
        const outcome o = run(ctx, c.obeys);
        // The thread uses `ctx` by reference, and destroying it unjoined would end the program.
        canceller.join();
        EXPECT_EQ(o.interrupts, c.interrupts);
        EXPECT_EQ(o.killed, c.killed);
    }
}

TEST(InterruptibleRun, ADeadlineEndsItTooAndWorkDoneInTimeIsLeftAlone) {
    // The deadline passes at 50ms and the 200ms grace ends at about 250ms, far short of the
    // default 10s of work.
    const outcome late = run(Context::withTimeout(50ms), false);
    EXPECT_EQ(late.interrupts, 1);
    EXPECT_TRUE(late.killed);
    const outcome done = run(Context::withTimeout(10s), false, 20ms);
    EXPECT_EQ(done.interrupts, 0);
    EXPECT_FALSE(done.killed);
}

}  // namespace
}  // namespace korvane
