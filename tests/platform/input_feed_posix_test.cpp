#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/strings.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

struct fedRun {
    Result<int> code = 0;
    std::string out;
};

// Runs `script` with `feed` as its input; `onOutput` sees everything printed
// so far after each chunk, on the run's thread, as a caller reacting to the
// tool would.
fedRun runFed(const std::string& script, std::shared_ptr<inputFeed> feed,
              const std::function<void(const std::string&)>& onOutput = {},
              const Context& ctx = Context::withTimeout(30s)) {
    fedRun r;
    processOptions opts;
    opts.feed = std::move(feed);
    r.code = runProcess(
        ctx, "/bin/sh", {"-c", script}, "",
        [&](std::string_view s) {
            r.out.append(s);
            if (onOutput) onOutput(r.out);
        },
        opts);
    return r;
}

TEST(InputFeed, LinesWrittenWhileTheChildRunsArriveInOrderUntilTheClose) {
    auto feed = std::make_shared<inputFeed>();
    ASSERT_TRUE(feed->write("one\n"));
    // Each line is written only once the child has answered the one before:
    // the input must still be open then.
    auto r = runFed("while read l; do echo \"got $l\"; done; echo end", feed, [&](const std::string& out) {
        if (out == "got one\n") feed->write("two\nthree");
        if (out == "got one\ngot two\n") {
            feed->write("\n");
            feed->close();
        }
    });
    ASSERT_TRUE(r.code) << r.code.error().message();
    EXPECT_EQ(*r.code, 0);
    EXPECT_EQ(r.out, "got one\ngot two\ngot three\nend\n");
}

TEST(InputFeed, AChildThatExitsWithTheFeedOpenEndsTheRun) {
    struct kase {
        const char* name;
        const char* script;
        size_t written;  // more than a pipe holds keeps the writer blocked when the child exits
        int code;
    };
    for (const kase& c : {kase{"reads a line and exits", "read l; echo \"got $l\"", 4, 0},
                          kase{"reads nothing", "exit 3", 4 << 20, 3}}) {
        SCOPED_TRACE(c.name);
        auto feed = std::make_shared<inputFeed>();
        ASSERT_TRUE(feed->write(std::string(c.written - 1, 'x') + "\n"));
        auto r = runFed(c.script, feed);
        ASSERT_TRUE(r.code) << r.code.error().message();
        EXPECT_EQ(*r.code, c.code);
        // Nothing reads it any more: the caller hears so.
        EXPECT_FALSE(feed->write("late\n"));
    }
}

// Alive and not a zombie: an orphan may wait long to be reaped here.
bool running(int pid) {
    std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(InputFeed, AnEscapedHolderOfTheInputDoesNotHangTheRun) {
    // A process outside the tool's group keeps standard input open and never
    // reads it, while more is fed than the pipe holds.
    test::TempDir tmp;
    auto pidFile = (tmp.path() / "holder").string();
    auto feed = std::make_shared<inputFeed>();
    ASSERT_TRUE(feed->write(std::string(4 << 20, 'x')));
    auto r = runFed(
        "exec 3<&0; setsid sh -c 'echo $$ > " + pidFile + "; exec sleep 60' <&3 >/dev/null & sleep 1; exit 0", feed);
    std::string holder(trimSpace(test::readFile(pidFile)));
    ASSERT_FALSE(holder.empty());
    // The run ended while the holder still held the pipe.
    EXPECT_TRUE(running(std::stoi(holder)))
        << "the holder should still be running: " << test::readFile("/proc/" + holder + "/stat");
    ::kill(std::stoi(holder), SIGKILL);
    ASSERT_TRUE(r.code) << r.code.error().message();
    EXPECT_EQ(*r.code, 0);
    EXPECT_FALSE(feed->write("late\n"));
}

TEST(InputFeed, ATextAndAFeedTogetherAreRefusedBeforeAnythingStarts) {
    test::TempDir tmp;
    auto marker = tmp.path() / "started";
    processOptions opts;
    opts.input = "text";
    opts.feed = std::make_shared<inputFeed>();
    auto code = runProcess(
        Context::withTimeout(30s), "/bin/sh", {"-c", "touch " + marker.string()}, "", [](std::string_view) {}, opts);
    ASSERT_FALSE(code);
    EXPECT_NE(code.error().message().find("both as a text and as a feed"), std::string::npos) << code.error().message();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace korvane::platform
