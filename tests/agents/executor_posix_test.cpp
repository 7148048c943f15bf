// runCLI with real processes: small shell scripts written into a throw-away
// folder stand in for the agent tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agents/executor.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string script(const test::TempDir& t, const std::string& name, const std::string& body) {
    fs::path p = t / name;
    test::writeFile(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p.string();
}

Context soon() { return Context::withTimeout(30s); }

bool gone(pid_t pid) { return test::processGone(pid); }

TEST(RunCLIProcess, PassesArgumentsFolderAndEmptyInput) {
    test::TempDir t;
    fs::create_directories(t / "work dir");
    auto tool = script(t, "tool", R"sh(for a in "$@"; do printf '[%s]\n' "$a"; done
pwd -P
printf 'stdin bytes: %s\n' "$(wc -c)"
)sh");
    std::vector<std::string> args = {"-p", "say \"hi\" & echo $HOME `id` ; rm -rf x", "", "  spaced\t",
                                     "ünï ✓ 🙂"};
    auto out = runCLI(soon(), tool, args, (t / "work dir").string());
    ASSERT_FALSE(out.err) << out.err->message();
    std::string want;
    for (const auto& a : args) want += "[" + a + "]\n";
    want += fs::canonical(t / "work dir").string() + "\nstdin bytes: 0\n";
    EXPECT_EQ(out.text, want);
}

TEST(RunCLIProcess, OutputIsCappedAndTheRunStillSucceeds) {
    test::TempDir t;
    // Several writes on both streams past the cap, then a last line that must
    // be dropped; the tool itself must see no failed write and exit 0.
    auto tool = script(t, "tool", R"(head -c 200000 /dev/zero | tr '\0' a
head -c 100000 /dev/zero | tr '\0' b >&2
echo never-seen
exit 0
)");
    auto out = runCLI(soon(), tool, {}, "");
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(out.text, std::string(200000, 'a') + std::string(cappedBuffer::limit - 200000, 'b') +
                            std::string(cappedBuffer::marker));

    auto exact = script(t, "exact", "head -c 262144 /dev/zero | tr '\\0' c\n");
    auto whole = runCLI(soon(), exact, {}, "");
    ASSERT_FALSE(whole.err);
    EXPECT_EQ(whole.text, std::string(cappedBuffer::limit, 'c'));
}

// The observer reads the progress: it must see all the output, in order,
// also what the cap keeps from the answer.
TEST(RunCLIProcess, TheObserverSeesAllOutputPastTheCap) {
    test::TempDir t;
    auto tool = script(t, "tool", R"(head -c 300000 /dev/zero | tr '\0' a
echo last line
)");
    std::string seen;
    size_t chunks = 0;
    auto out = runCLI(soon(), tool, {}, "", {}, [&](std::string_view chunk) {
        seen += chunk;
        ++chunks;
    });
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(seen, std::string(300000, 'a') + "last line\n");
    EXPECT_GT(chunks, 1u);  // handed on as it came, not once at the end
    EXPECT_EQ(out.text, std::string(cappedBuffer::limit, 'a') + std::string(cappedBuffer::marker));
}

TEST(RunCLIProcess, FailuresNameTheProgramAndKeepTheCause) {
    test::TempDir t;
    auto failing = script(t, "failing", "echo 'partial answer'\necho 'bad thing' >&2\nexit 3\n");
    auto out = runCLI(soon(), failing, {"-p", "x"}, "");
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), failing + " exited: exit status 3");
    ASSERT_NE(out.err->cause(), nullptr);
    EXPECT_EQ(out.err->cause()->message(), "exit status 3");
    EXPECT_EQ(out.text, "partial answer\nbad thing\n");

    auto missing = (t / "missing").string();
    auto none = runCLI(soon(), missing, {}, "");
    ASSERT_TRUE(none.err);
    EXPECT_EQ(none.err->message(), missing + " exited: fork/exec " + missing + ": no such file or directory");
    EXPECT_EQ(none.text, "");
}

TEST(RunCLIProcess, TheDeadlineKillsTheToolAndItsChild) {
    test::TempDir t;
    auto sleeper = script(t, "sleeper", "sleep 60 &\necho $!\nsleep 60\n");
    auto out = runCLI(Context::withTimeout(500ms), sleeper, {}, "");
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), sleeper + " exited: signal: killed");
    EXPECT_TRUE(gone(std::stoi(out.text))) << out.text;
}

TEST(RunCLIProcess, ScriptsGoThroughCmdExe) {
    // A stand-in cmd.exe on PATH records how it was called: "/c", the script,
    // then the arguments. A line break is refused before it is started.
    test::TempDir t;
    fs::create_directories(t / "bin");
    std::string cmd = script(t, "bin/cmd.exe", R"(for a in "$@"; do printf '[%s]' "$a"; done
echo
exit 4
)");
    test::ScopedEnv path("PATH", (t / "bin").c_str());
    auto out = runCLI(soon(), "C:\\npm\\claude.CMD", {"-p", "50% & more"}, "");
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), "cmd.exe exited: exit status 4");
    EXPECT_EQ(out.text, "[/c][C:\\npm\\claude.CMD][-p][50% & more]\n");

    test::writeFile(cmd, "#!/bin/sh\ntouch \"$0.ran\"\n");
    auto refused = runCLI(soon(), "C:\\npm\\claude.cmd", {"-p", "two\nlines"}, "");
    ASSERT_TRUE(refused.err);
    EXPECT_EQ(refused.text, "");
    EXPECT_FALSE(fs::exists(cmd + ".ran"));
}

}  // namespace
}  // namespace korvane
