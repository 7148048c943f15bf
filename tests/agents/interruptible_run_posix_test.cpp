/*
 * Runs real shell scripts through runInterruptible and checks how the end of a turn reaches them.
 * The interrupt callback writes a line to the feed behind the script's input, while the process
 * itself runs under the separate context that the work is given. A script that ends on that line
 * returns its exit code; one that stays on is killed once the grace has passed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agents/interruptible_run.hpp"
#include "platform/process.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

struct stoppedTurn {
    Result<int> code = 0;
    std::string out;
    bool interrupted = false;
};

// A tool that reads its input as the sessions' tools do, stopped by the
// turn's context while it runs: the interrupt is a line on its input.
stoppedTurn stopWhileRunning(const std::string& script, const Context& turn, std::chrono::milliseconds grace) {
    auto feed = std::make_shared<platform::inputFeed>();
    platform::processOptions opts;
    opts.feed = feed;
    stoppedTurn r;
    // Must outlive the run, since the callback holds a reference to it; its value is copied into
    // the result only after runInterruptible returns.
    std::atomic<bool> interrupted = false;  // set on the interrupting thread
    runInterruptible(
        turn, grace,
        [&interrupted, feed] {
            interrupted = true;
            feed->write("interrupt\n");
        },
        [&](const Context& own) {
            r.code = platform::runProcess(
                own, "/bin/sh", {"-c", script}, "", [&](std::string_view s) { r.out.append(s); }, opts);
        });
    r.interrupted = interrupted;
    return r;
}

TEST(InterruptibleRun, ARealToolEndsCleanlyOnTheInterruptOrIsKilledAfterTheGrace) {
    struct kase {
        const char* name;
        const char* script;
        bool clean;
    };
    for (const kase& c : {kase{"heeds it", "echo started; read l; echo \"stopping on $l\"", true},
                          kase{"ignores it", "echo started; read l; sleep 60", false}}) {
        for (bool cancel : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (cancel ? ", cancelled" : ", time limit"));
            Context turn = cancel ? Context::withTimeout(60s) : Context::withTimeout(200ms);
            // Joins by itself at the end of each pass, even when an ASSERT leaves the test early;
            // without a cancel it holds no thread.
            std::jthread canceller;
            if (cancel)
                canceller = std::jthread([turn] {
                    std::this_thread::sleep_for(200ms);
                    turn.cancel();
                });
            // The turn ends at about 200ms either way, so the script that sleeps 60s is killed at
            // about 700ms, after the 500ms grace.
            auto r = stopWhileRunning(c.script, turn, 500ms);
            EXPECT_TRUE(r.interrupted);
            if (c.clean) {
                ASSERT_TRUE(r.code) << r.code.error().message();
                EXPECT_EQ(*r.code, 0);
                EXPECT_EQ(r.out, "started\nstopping on interrupt\n");
            } else {
                ASSERT_FALSE(r.code);
                EXPECT_EQ(r.code.error().message(), "signal: killed");
            }
        }
    }
}

TEST(InterruptibleRun, ATurnThatEndsOnItsOwnIsNeitherInterruptedNorKilled) {
    std::atomic<bool> called = false;
    Context turn = Context::withTimeout(60s);
    Context process = Context::background();
    runInterruptible(
        turn, 10ms, [&] { called = true; }, [&](const Context& own) { process = own; });
    turn.cancel();  // after the tool has ended: nothing is left to stop
    // Ten times the 10ms grace, so a late interrupt or kill would have shown by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(called);
    EXPECT_FALSE(process.done());
}

}  // namespace
}  // namespace korvane
