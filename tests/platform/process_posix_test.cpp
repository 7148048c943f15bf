#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

struct Run {
    Result<int> code;
    std::string out;
};

Run sh(const Context& ctx, const std::string& script, const std::string& cwd = "") {
    Run r{0, ""};
    r.code = runProcess(ctx, "/bin/sh", {"-c", script}, cwd, [&](std::string_view s) { r.out.append(s); });
    return r;
}

Run sh(const std::string& script, const std::string& cwd = "") { return sh(Context::withTimeout(30s), script, cwd); }

bool gone(pid_t pid) { return test::processGone(pid); }

TEST(Process, ReturnsTheExitCodeAndOutput) {
    auto ok = sh("printf 'out'");
    ASSERT_TRUE(ok.code) << ok.code.error().message();
    EXPECT_EQ(*ok.code, 0);
    EXPECT_EQ(ok.out, "out");

    auto three = sh("echo partial; exit 3");
    ASSERT_TRUE(three.code);
    EXPECT_EQ(*three.code, 3);
    EXPECT_EQ(three.out, "partial\n");
    EXPECT_EQ(exitStatusError(3).message(), "exit status 3");
}

TEST(Process, BothStreamsShareOnePipeInWriteOrder) {
    auto r = sh("echo one; echo two >&2; echo three; echo four >&2");
    ASSERT_TRUE(r.code);
    EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n");
}

// Asked for apart, standard error has its own pipe, read to its end even
// after standard output has closed.
TEST(Process, StandardErrorApartWhenAskedFor) {
    std::string out, err;
    processOptions opts;
    opts.errors = [&](std::string_view s) { err.append(s); };
    auto code = runProcess(
        Context::withTimeout(30s), "/bin/sh", {"-c", "echo one; echo two >&2; exec 1>&-; sleep 0.2; echo late >&2"}, "",
        [&](std::string_view s) { out.append(s); }, opts);
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(out, "one\n");
    EXPECT_EQ(err, "two\nlate\n");
}

TEST(Process, ChildStartsClean) {
    // A descriptor this process left inheritable must not reach the child,
    // nor an ignored SIGPIPE; input is empty and the child leads its own group.
    int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 3);
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    // ls alone: in a pipeline the shell itself holds a pipe end for a
    // moment, and ls may list it.
    auto r = sh(R"sh(ls /proc/$$/fd
                   grep SigIgn /proc/$$/status
                   printf 'stdin:%s\n' "$(cat | wc -c)"
                   [ "$(cut -d' ' -f5 /proc/$$/stat)" = "$$" ] && echo own-group)sh");
    ::signal(SIGPIPE, oldPipe);
    ::close(leaked);
    ASSERT_TRUE(r.code);
    // Only the ignored-signal mask varies (the C library's own internal
    // signals may show there); SIGPIPE must not be in it.
    auto at = r.out.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << r.out;
    unsigned long long ignored = std::stoull(r.out.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.out;
    r.out.replace(at + 8, 16, "<mask>");
    EXPECT_EQ(r.out, "0\n1\n2\nSigIgn:\t<mask>\nstdin:0\nown-group\n");
}

TEST(Process, RunsInTheGivenFolder) {
    test::TempDir dir;
    auto r = sh("pwd -P", dir.path().string());
    ASSERT_TRUE(r.code);
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, StartFailuresNameTheCause) {
    test::TempDir dir;
    test::writeFile(dir / "not-executable", "#!/bin/sh\n");
    test::writeFile(dir / "file", "");
    struct Case {
        std::string program, cwd, want;
    } cases[] = {
        {(dir / "missing").string(), "", "fork/exec " + (dir / "missing").string() + ": no such file or directory"},
        {(dir / "not-executable").string(), "",
         "fork/exec " + (dir / "not-executable").string() + ": permission denied"},
        {"/bin/sh", (dir / "nowhere").string(), "chdir " + (dir / "nowhere").string() + ": no such file or directory"},
        {"/bin/sh", (dir / "file").string(), "chdir " + (dir / "file").string() + ": not a directory"},
    };
    for (const auto& c : cases) {
        bool called = false;
        auto r = runProcess(Context::withTimeout(10s), c.program, {"-c", "true"}, c.cwd,
                            [&](std::string_view) { called = true; });
        ASSERT_FALSE(r) << c.program;
        EXPECT_EQ(r.error().message(), c.want);
        EXPECT_FALSE(called);
    }
    auto nul = runProcess(Context::withTimeout(10s), "/bin/echo", {std::string("a\0b", 3)}, "", [](auto) {});
    EXPECT_FALSE(nul);
}

TEST(Process, DeathBySignalIsAnError) {
    auto r = sh("kill -TERM $$");
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.code.error().message(), "signal: terminated");
}

TEST(Process, DeadlineKillsTheWholeGroup) {
    // The tool starts a child of its own and reports its id; both must die.
    auto r = sh(Context::withTimeout(500ms), "sleep 60 & echo $!; sleep 60");
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.code.error().message(), "signal: killed");
    pid_t grandchild = std::stoi(r.out);
    EXPECT_TRUE(gone(grandchild)) << grandchild;
}

TEST(Process, CancellingKillsTheRun) {
    auto ctx = Context::background();
    std::thread canceller([ctx] {
        std::this_thread::sleep_for(200ms);
        ctx.cancel();
    });
    auto r = sh(ctx, "echo started; sleep 60");
    canceller.join();
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.code.error().message(), "signal: killed");
    EXPECT_EQ(r.out, "started\n");

    auto before = sh(ctx, "echo never");
    ASSERT_FALSE(before.code);
    EXPECT_EQ(before.code.error().message(), "context canceled");
    EXPECT_EQ(before.out, "");
}

TEST(Process, AnEscapedHolderOfThePipeDoesNotHangTheRun) {
    // setsid takes the sleeper out of the tool's group, out of reach of the
    // kill; it keeps the output pipe open for 30 s. The run must still end,
    // and it does so while the sleeper is alive.
    auto r = sh(Context::withTimeout(300ms), "setsid sleep 30 & echo $!; sleep 60");
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.code.error().message(), "signal: killed");
    pid_t escaped = std::stoi(r.out);
    EXPECT_EQ(::kill(escaped, 0), 0) << "the escaped sleeper should still be running";
    ::kill(escaped, SIGKILL);
}

TEST(Process, LeftoversOfAFinishedToolDieWithTheRun) {
    // The tool exits at once but leaves a child holding the pipe: the run
    // ends anyway (after a short grace for late output) and the child dies.
    auto r = sh("sleep 60 & echo $!");
    ASSERT_TRUE(r.code) << r.code.error().message();
    EXPECT_EQ(*r.code, 0);
    pid_t leftover = std::stoi(r.out);
    EXPECT_TRUE(gone(leftover)) << leftover;
}

TEST(Process, AToolThatClosesItsOutputsIsStillBoundToTheDeadline) {
    auto r = sh(Context::withTimeout(300ms), "exec >/dev/null 2>&1; sleep 60");
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.code.error().message(), "signal: killed");
}

}  // namespace
}  // namespace korvane::platform
