// runCLI under Windows with the argv-dumping fixture standing in for an agent
// tool, started directly as an .exe and through a .cmd wrapper that passes %*
// on, the way npm installs the tools.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agents/backends.hpp"
#include "agents/executor.hpp"
#include "base/json.hpp"
#include "platform/argv_dump.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Wrapped : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(t / "work"); }
    std::string wrapper(const std::string& name, const std::string& body) {
        test::writeFile(t / name, "@echo off\r\n" + body + "\r\n");
        return (t / name).string();
    }
    std::string passOn() { return wrapper("claude.cmd", "\"" + test::argvDumpPath() + "\" %*"); }
    std::string work() const { return (t / "work").string(); }
    std::vector<std::string> leftInWork() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t / "work")) names.push_back(e.path().filename().string());
        return names;
    }

    test::TempDir t;
};

// Each tries to end its argument and run a command that leaves a file in the
// work folder.
const std::vector<std::string> kInjections = {
    R"("quoted" & echo pwned > pwned1.txt)",    R"(" & echo pwned > pwned2.txt & ")",
    R"(\" & echo pwned > pwned3.txt & \")",     R"(^" & echo pwned > pwned4.txt)",
    R"() & echo pwned > pwned5.txt)",           R"(| echo pwned > pwned6.txt)",
    R"(%x:~0%" & echo pwned > pwned7.txt & ")", R"(%" & echo pwned > pwned8.txt & "%)",
    "!x!\" & echo pwned > pwned9.txt",
};

const std::vector<std::string> kHostile = {
    "& | < > ^ ( )",   "%PATH%",
    "%1 %* %~dp0",     "50% off",
    "!x! !PATH!",      R"(trailing\)",
    R"(C:\work dir\)", R"(a\"b\\"c)",
    "\ttabs\t",        "",
    R"("")",           std::string(2000, 'x') + " ünïcødé ✓ 中文 🙂",
};

TEST_F(Wrapped, HostileArgumentsArriveUnchangedAndRunNothing) {
    auto script = passOn();
    std::vector<std::string> corpus = kInjections;
    corpus.insert(corpus.end(), kHostile.begin(), kHostile.end());
    for (const auto& arg : corpus) {
        std::vector<std::string> args = {"-p", arg, "--add-dir", R"(C:\work dir\)"};
        auto out = runCLI(Context::withTimeout(60s), script, args, work());
        // Wine's cmd.exe, unlike Windows', collapses %% and expands variables
        // inside quoted text (some forms even crash it); for those arguments
        // the exact line is proven by the quoting tests, and here only that
        // nothing else runs.
        if (arg.find('%') == std::string::npos) {
            ASSERT_FALSE(out.err) << arg << ": " << out.err->message();
            auto report = test::parseArgvReport(out.text);
            EXPECT_EQ(report.crt, args) << report.line;
        }
    }
    EXPECT_TRUE(leftInWork().empty()) << leftInWork().front();
}

// Claude Code, installed by npm as a .cmd wrapper, gets the prompt inside a
// stream-json message on its open standard input, through cmd.exe: one that
// starts with "-", one with quotes and cmd.exe's own characters, and one of
// 1 MiB (far past cmd.exe's 8 K command line) arrive unchanged, and the
// command line holds none of them. (Codex gets it inside a JSON-RPC message.)
TEST_F(Wrapped, PromptsOnStandardInputArriveUnchanged) {
    std::string big(1u << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 101) big[i] = '\n';
    const std::vector<std::string> prompts = {"- fix the failing test", R"(say "hi" & echo pwned > pwned.txt %PATH%)",
                                              "ünïcødé ✓ 中文 🙂", big};
    // The stand-in answers after the message's line, as the tool answers a turn.
    test::ScopedEnv oneLine("KORVANE_ARGV_DUMP_LINE", "1");
    claudeBackend claude;
    claude.path = passOn();
    for (const auto& prompt : prompts) {
        SCOPED_TRACE(prompt.substr(0, 30));
        RunOutput out = claude.Run(Context::withTimeout(60s), {.prompt = prompt, .cwd = work()}, {}, nullptr);
        ASSERT_FALSE(out.err) << out.err->message();
        auto report = test::parseArgvReport(out.result.Text);
        EXPECT_EQ(report.crt, (std::vector<std::string>{"-p", "--input-format", "stream-json", "--output-format",
                                                        "stream-json", "--verbose", "--permission-prompt-tool", "stdio",
                                                        "--permission-mode", "default"}));
        EXPECT_GT(report.inputSize, prompt.size());
        if (report.inputSize < 65536) {
            auto line = parseJSONStrict(report.input);
            ASSERT_TRUE(line) << report.input;
            EXPECT_EQ((*line)["message"]["content"][0]["text"].get<std::string>(), prompt);
        }
    }
    EXPECT_TRUE(leftInWork().empty());
}

TEST_F(Wrapped, AScriptReadsAnOpenFeedThroughCmdExe) {
    auto reader = wrapper("claude.cmd", "set /p first=\r\necho got %first%");
    platform::processOptions opts;
    opts.feed = std::make_shared<platform::inputFeed>();
    ASSERT_TRUE(opts.feed->write("hello there\r\n"));
    auto out = runCLI(Context::withTimeout(60s), reader, {"-p"}, work(), opts);
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(out.text, "got hello there\r\n");
}

TEST_F(Wrapped, ScriptFailuresNameCmdExe) {
    auto failing = wrapper("codex.cmd", "echo partial\r\nexit /b 5");
    auto out = runCLI(Context::withTimeout(60s), failing, {"exec", "hi"}, work());
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), "cmd.exe exited: exit status 5");
    EXPECT_EQ(out.text, "partial\r\n");
}

TEST_F(Wrapped, ALineBreakIsRefusedBeforeAnythingRuns) {
    auto marker = wrapper("agy.cmd", "echo ran> \"%~dp0ran.txt\"");
    auto refused = runCLI(Context::withTimeout(60s), marker, {"--print", "two\r\nlines"}, work());
    ASSERT_TRUE(refused.err);
    EXPECT_EQ(refused.err->message().rfind("cmd.exe exited: argument 2 holds a line break", 0), 0u)
        << refused.err->message();
    EXPECT_EQ(refused.text, "");
    EXPECT_FALSE(fs::exists(t / "ran.txt"));

    auto ran = runCLI(Context::withTimeout(60s), marker, {"--print", "one line"}, work());
    ASSERT_FALSE(ran.err) << ran.err->message();
    EXPECT_TRUE(fs::exists(t / "ran.txt"));
}

TEST_F(Wrapped, TheDeadlineKillsTheScriptAndItsChild) {
    auto sleeper = wrapper("claude.cmd", "\"" + test::argvDumpPath() + "\" --sleep");
    auto out = runCLI(Context::withTimeout(2s), sleeper, {"-p", "x"}, work());
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), "cmd.exe exited: killed");
    auto at = out.text.find("pid ");
    ASSERT_NE(at, std::string::npos) << out.text;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(out.text.substr(at + 4))));
    if (h) {
        EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the child outlived the run";
        CloseHandle(h);
    }
}

TEST(RunCLIWindows, AnExeGetsStandardQuotingAndItsOwnNameOnFailure) {
    std::string exe = test::argvDumpPath();
    std::vector<std::string> args = {"--exit", "3"};
    args.insert(args.end(), kInjections.begin(), kInjections.end());
    args.insert(args.end(), kHostile.begin(), kHostile.end());
    auto out = runCLI(Context::withTimeout(60s), exe, args, "");
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), exe + " exited: exit status 3");
    EXPECT_EQ(test::parseArgvReport(out.text).crt, args);
}

}  // namespace
}  // namespace korvane
