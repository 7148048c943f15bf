/*
 * Runs real child processes on Windows and checks what arrives in them, what comes back and what
 * dies with them. Two helpers start the children: one hands cmd.exe a ready command line, the
 * other passes an argument list to a fixture program, and both collect the exit code or error
 * together with the output. Contexts carry the time limits, and ending one early must take down
 * the child and what it started. The long-running cases rely on the fixture printing its process
 * id before it sleeps.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/argv_dump.hpp"
#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

struct Run {
    Result<int> code;
    std::string out;
};

std::string cmdExe() {
    // GetSystemDirectoryW returns the length without the terminating zero, so the string is built
    // from exactly that many characters.
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    return narrow(std::wstring(sys, n)) + "\\cmd.exe";
}

// cmd.exe with a command of our own; the test's own texts need no quoting.
Run cmd(const Context& ctx, const std::string& command, const std::string& cwd = "") {
    Run r{0, ""};
    // /d keeps AutoRun commands from the registry out of the output, and /c ends cmd.exe after the
    // command.
    r.code = runProcessCommandLine(ctx, cmdExe(), "cmd.exe /d /c " + command, cwd,
                                   [&](std::string_view s) { r.out.append(s); });
    return r;
}

Run dump(const Context& ctx, const std::vector<std::string>& args) {
    Run r{0, ""};
    r.code = runProcess(ctx, test::argvDumpPath(), args, "", [&](std::string_view s) { r.out.append(s); });
    return r;
}

bool processGone(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // An id that can no longer be opened counts as ended. Otherwise the wait allows 5 s, because
    // termination completes asynchronously.
    if (!h) return true;
    bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

TEST(ProcessWindows, ArgumentsArriveExactly) {
    std::vector<std::string> args = {"-p",
                                     R"("quoted" & echo pwned > pwned.txt)",
                                     "%PATH% %1 !x! ^ | < > ( )",
                                     R"(trailing\)",
                                     R"(C:\work dir\)",
                                     R"(a\"b\\"c)",
                                     "",
                                     "\ttab",
                                     std::string(2000, 'x') + " ünïcødé ✓ 中文 🙂"};
    auto r = dump(Context::withTimeout(60s), args);
    ASSERT_TRUE(r.code) << r.code.error().message();
    EXPECT_EQ(*r.code, 0);
    auto report = test::parseArgvReport(r.out);
    // The fixture reports its arguments as two parsers split them; both lists must equal the
    // input, including the empty argument and the trailing backslashes.
    EXPECT_EQ(report.crt, args);
    EXPECT_EQ(report.shell, args);
}

TEST(ProcessWindows, ExitCodeOutputOrderFolderAndInput) {
    auto three = dump(Context::withTimeout(60s), {"--exit", "3"});
    ASSERT_TRUE(three.code) << three.code.error().message();
    EXPECT_EQ(*three.code, 3);
    EXPECT_EQ(exitStatusError(3).message(), "exit status 3");

    // No blank stands before & or >, since echo would print it and the comparison is exact.
    auto order = cmd(Context::withTimeout(60s), "\"echo one& echo two>&2& echo three\"");
    ASSERT_TRUE(order.code);
    EXPECT_EQ(order.out, "one\r\ntwo\r\nthree\r\n");

    test::TempDir dir;
    // Without an argument, cd prints the current folder.
    auto where = cmd(Context::withTimeout(60s), "cd", dir.path().string());
    ASSERT_TRUE(where.code);
    EXPECT_EQ(where.out, dir.path().string() + "\r\n");

    // `set /p` waits for a line on standard input; the null device ends it at once.
    auto input = cmd(Context::withTimeout(60s), "\"set /p v=& echo after\"");
    ASSERT_TRUE(input.code) << input.code.error().message();
    EXPECT_EQ(input.out, "after\r\n");
}

TEST(ProcessWindows, LargeOutputArrivesWhole) {
    test::TempDir dir;
    std::string big;
    // Numbered lines make a lost, repeated or swapped piece visible even when the total length is
    // right.
    for (int i = 0; big.size() < 700000; ++i) big += "line " + std::to_string(i) + "\r\n";
    test::writeFile(dir / "big.txt", big);
    auto r = cmd(Context::withTimeout(60s), "type big.txt", dir.path().string());
    ASSERT_TRUE(r.code);
    EXPECT_EQ(r.out.size(), big.size());
    // A plain comparison keeps a failure from printing two strings of 700 kB each.
    EXPECT_TRUE(r.out == big);
}

TEST(ProcessWindows, StartFailureNamesTheProgram) {
    test::TempDir dir;
    std::string missing = (dir / "missing.exe").string();
    bool called = false;
    auto r = runProcess(Context::withTimeout(10s), missing, {}, "", [&](std::string_view) { called = true; });
    ASSERT_FALSE(r);
    // Only the start is compared, because the rest is the reason for the failure.
    EXPECT_EQ(r.error().message().rfind("fork/exec " + missing + ": ", 0), 0u) << r.error().message();
    EXPECT_FALSE(called);
}

TEST(ProcessWindows, DeadlineKillsTheWholeTree) {
    // cmd.exe starts the fixture, which reports its id and sleeps: the job
    // must take both down.
    auto r = cmd(Context::withTimeout(2s), "\"\"" + test::argvDumpPath() + "\" --sleep\"");
    ASSERT_FALSE(r.code);
    EXPECT_EQ(r.code.error().message(), "killed");
    auto at = r.out.find("pid ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The number follows the four characters of "pid ", and stoul stops at the first character
    // that is no digit.
    DWORD grandchild = static_cast<DWORD>(std::stoul(r.out.substr(at + 4)));
    EXPECT_TRUE(processGone(grandchild)) << grandchild;
}

TEST(ProcessWindows, OnlyThePipeIsInherited) {
    // An inheritable pipe of this process must not reach the child: once we
    // close our write end, the read end reports that no writer is left while
    // the child is still running.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    std::string out;
    Result<int> code = 0;
    auto ctx = Context::withTimeout(30s);
    std::thread runner([&] {
        code = runProcess(ctx, test::argvDumpPath(), {"--sleep"}, "", [&](std::string_view s) { out.append(s); });
    });
    // The child needs time to start while our write end is still open; closed earlier, there would
    // be no handle for it to inherit and the check would prove nothing.
    std::this_thread::sleep_for(1500ms);
    CloseHandle(w);
    DWORD avail = 0;
    BOOL peeked = PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr);
    // Read at once, before another call can overwrite the thread's last error.
    DWORD err = GetLastError();
    ctx.cancel();
    // The thread writes code and out, so they may be read only after the join.
    runner.join();
    CloseHandle(r);
    EXPECT_FALSE(peeked) << "the child holds a copy of the write end";
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_NE(out.find("pid "), std::string::npos) << "the child was not running";
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), "killed");
}

}  // namespace
}  // namespace korvane::platform
