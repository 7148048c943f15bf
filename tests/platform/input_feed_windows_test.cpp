#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"
#include "testlib/testlib.hpp"

#include <windows.h>

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

struct fedRun {
    Result<int> code = 0;
    std::string out;
};

std::string cmdExe() {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    return narrow(std::wstring(sys, n)) + "\\cmd.exe";
}

// cmd.exe runs `command` with `feed` as its input; `onOutput` sees everything
// printed so far after each chunk, on the run's thread.
fedRun cmdFed(const std::string& command, std::shared_ptr<inputFeed> feed,
              const std::function<void(const std::string&)>& onOutput = {}) {
    fedRun r;
    processOptions opts;
    opts.feed = std::move(feed);
    r.code = runProcessCommandLine(
        Context::withTimeout(60s), cmdExe(), "cmd.exe /d /v:on /c \"" + command + "\"", "",
        [&](std::string_view s) {
            r.out.append(s);
            if (onOutput) onOutput(r.out);
        },
        opts);
    return r;
}

TEST(InputFeedWindows, LinesWrittenWhileTheChildRunsArriveInOrder) {
    auto feed = std::make_shared<inputFeed>();
    ASSERT_TRUE(feed->write("one\r\n"));
    // The second line is written only once the first is answered: the input
    // must still be open then.
    auto r = cmdFed("set /p a=& echo got !a!& set /p b=& echo got !b!& echo end", feed, [&](const std::string& out) {
        if (out == "got one\r\n") feed->write("two\r\n");
    });
    ASSERT_TRUE(r.code) << r.code.error().message();
    EXPECT_EQ(*r.code, 0);
    EXPECT_EQ(r.out, "got one\r\ngot two\r\nend\r\n");
}

TEST(InputFeedWindows, AChildThatExitsWithTheFeedOpenEndsTheRun) {
    struct kase {
        const char* name;
        const char* command;
        size_t written;  // more than a pipe holds keeps the writer blocked when the child exits
        int code;
    };
    for (const kase& c : {kase{"reads a line and exits", "set /p a=& echo got !a!", 3, 0},
                          kase{"reads nothing", "exit 3", 4 << 20, 3}}) {
        SCOPED_TRACE(c.name);
        auto feed = std::make_shared<inputFeed>();
        ASSERT_TRUE(feed->write(std::string(c.written - 2, 'x') + "\r\n"));
        auto r = cmdFed(c.command, feed);
        ASSERT_TRUE(r.code) << r.code.error().message();
        EXPECT_EQ(*r.code, c.code);
        EXPECT_FALSE(feed->write("late\r\n"));
    }
}

TEST(InputFeedWindows, ATextAndAFeedTogetherAreRefused) {
    processOptions opts;
    opts.input = "text";
    opts.feed = std::make_shared<inputFeed>();
    auto code = runProcessCommandLine(
        Context::withTimeout(60s), cmdExe(), "cmd.exe /d /c echo ran", "", [](std::string_view) {}, opts);
    ASSERT_FALSE(code);
    EXPECT_NE(code.error().message().find("both as a text and as a feed"), std::string::npos);
}

}  // namespace
}  // namespace korvane::platform
