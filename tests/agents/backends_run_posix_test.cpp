// The real backends run through fake agent tools: small shell scripts put
// first on PATH, which record the arguments and folder they got and print what
// the test asks for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/backends.hpp"
#include "base/json.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// FAKE_OUT is printed on stdout, FAKE_ERR on stderr (before it), and the tool
// exits with FAKE_EXIT. Arguments are recorded NUL-separated in FAKE_ARGS, the
// working folder in FAKE_PWD, what it read on standard input in FAKE_STDIN:
// for claude its first message, on a standard input that stays open.
const char* fakeTool = R"sh(#!/bin/sh
if [ "$1" = "--version" ]; then echo "fake 1.0"; exit 0; fi
: > "$FAKE_ARGS"
for a in "$@"; do printf '%s\0' "$a" >> "$FAKE_ARGS"; done
pwd > "$FAKE_PWD"
case "$(basename "$0")" in
  claude) head -n 1 > "$FAKE_STDIN" ;;
  *) cat > "$FAKE_STDIN" ;;
esac
printf '%s' "$FAKE_ERR" >&2
printf '%s' "$FAKE_OUT"
exit "${FAKE_EXIT:-0}"
)sh";

class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        const char* p = std::getenv("PATH");
        hadPath = p != nullptr;
        if (p) oldPath = p;
        bin = tmp.path() / "bin";
        work = tmp.path() / "work dir";
        fs::create_directories(bin);
        fs::create_directories(work);
        for (const char* name : {"claude", "codex", "agy"}) {
            writeFile(bin / name, fakeTool);
            ::chmod((bin / name).c_str(), 0755);
        }
        setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        setenv("FAKE_ARGS", (tmp.path() / "args").c_str(), 1);
        setenv("FAKE_PWD", (tmp.path() / "pwd").c_str(), 1);
        setenv("FAKE_STDIN", (tmp.path() / "stdin").c_str(), 1);
        output("", "", 0);
    }
    void TearDown() override {
        if (hadPath) setenv("PATH", oldPath.c_str(), 1);
        else unsetenv("PATH");
        for (const char* v : {"FAKE_ARGS", "FAKE_PWD", "FAKE_STDIN", "FAKE_OUT", "FAKE_ERR", "FAKE_EXIT"}) unsetenv(v);
    }

    static void output(const std::string& out, const std::string& err, int exitCode) {
        setenv("FAKE_OUT", out.c_str(), 1);
        setenv("FAKE_ERR", err.c_str(), 1);
        setenv("FAKE_EXIT", std::to_string(exitCode).c_str(), 1);
    }

    std::vector<std::string> args() const {
        std::string raw = readFile(tmp.path() / "args");
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); ++i)
            if (raw[i] == '\0') {
                out.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
    std::string input() const { return readFile(tmp.path() / "stdin"); }
    // The prompt as `tool` got it: claude's is the text of its user message.
    std::string prompted(std::string_view tool) const {
        if (tool != "claude") return input();
        return Json::parse(input())["message"]["content"][0]["text"].get<std::string>();
    }
    bool started() const { return fs::exists(tmp.path() / "args"); }
    fs::path ranIn() const {
        std::string p = readFile(tmp.path() / "pwd");
        if (!p.empty() && p.back() == '\n') p.pop_back();
        return fs::canonical(p);
    }

    std::shared_ptr<backend> get(const std::string& name) {
        auto b = backendByName(name);
        EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message());
        return b ? *b : nullptr;
    }

    test::TempDir tmp;
    fs::path bin, work;
    std::string oldPath;
    bool hadPath = false;
};

// A read-only turn's: the default of a turn.
const std::vector<std::string> kClaudeArgs = {
    "-p",        "--input-format",           "stream-json", "--output-format",   "stream-json",
    "--verbose", "--permission-prompt-tool", "stdio",       "--permission-mode", "default"};

// A prompt that a shell, or a careless quoting, would split or expand.
const std::string hostile =
    "say \"hi\" & echo pwned > x; $(touch y) `id` $HOME %PATH% !x! 'q' \\\n\tend \u00e9\U0001F600";

TEST_F(FakeTools, BackendByNameResolvesDetectedTools) {
    struct Case {
        std::string name, backendName, tool;
    } cases[] = {
        {"", "claude", "claude"}, {"claude", "claude", "claude"}, {"codex", "codex", "codex"},
        {"agy", "agy", "agy"},    {"antigravity", "agy", "agy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = get(c.name);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Name(), c.backendName);
        Detection d = b->Detect();
        EXPECT_TRUE(d.Found);
        EXPECT_EQ(fs::path(d.Path), bin / c.tool);
        EXPECT_EQ(d.Version, "fake 1.0");
    }
}

TEST_F(FakeTools, MissingToolsAreNamedAsGiven) {
    test::TempDir empty;
    setenv("PATH", empty.path().c_str(), 1);
    for (std::string name : {"", "claude", "codex", "agy", "antigravity"}) {
        auto b = backendByName(name);
        ASSERT_FALSE(b.has_value()) << name;
        EXPECT_EQ(b.error().message(), "backend \"" + name + "\" not found on this PC (not on PATH)");
    }
    auto mock = backendByName("mock");
    ASSERT_TRUE(mock.has_value());
    EXPECT_EQ((*mock)->Name(), "mock");
}

TEST_F(FakeTools, ClaudeCommandLineAndParsedAnswer) {
    output(
        R"({"result":"the answer","is_error":false,"usage":{"input_tokens":40,"output_tokens":12},"total_cost_usd":0.0042})",
        "Warning: something harmless\n", 0);
    auto b = get("claude");
    ASSERT_TRUE(b);
    RunOutput out = b->Run(Context::withTimeout(std::chrono::seconds(30)), {.prompt = hostile, .cwd = work.string()},
                           {}, nullptr);
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(args(), kClaudeArgs);
    EXPECT_EQ(prompted("claude"), hostile);
    EXPECT_EQ(ranIn(), fs::canonical(work));
    EXPECT_FALSE(fs::exists(work / "x"));
    EXPECT_FALSE(fs::exists(work / "y"));
    EXPECT_EQ(out.result.Text, "the answer");
    EXPECT_EQ(out.result.Used.InputTokens, 40);
    EXPECT_EQ(out.result.Used.OutputTokens, 12);
    EXPECT_FALSE(out.result.Used.TokensEstimated);
    EXPECT_DOUBLE_EQ(out.result.Used.CostUSD, 0.0042);
}

TEST_F(FakeTools, ClaudeOutcomes) {
    auto b = get("claude");
    ASSERT_TRUE(b);
    auto run = [&] {
        return b->Run(Context::withTimeout(std::chrono::seconds(30)), {.prompt = "hello", .cwd = work.string()}, {},
                      nullptr);
    };

    // The tool's own error flag fails the run but keeps the parsed answer.
    output(R"({"result":"Credit balance too low","is_error":true,"usage":{"input_tokens":0,"output_tokens":5}})", "", 0);
    RunOutput out = run();
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), "claude reported an error");
    EXPECT_EQ(out.result.Text, "Credit balance too low");
    EXPECT_EQ(out.result.Used.InputTokens, 2);
    EXPECT_TRUE(out.result.Used.TokensEstimated);

    // Not the expected JSON: the whole output is the answer; what it wrote
    // to standard error is its log, not part of the answer.
    output("Invalid API key \xc2\xb7 Please run /login\n", "note {brace}\n", 0);
    out = run();
    EXPECT_FALSE(out.err);
    EXPECT_EQ(out.log, "note {brace}\n");
    const std::string whole = "Invalid API key \xc2\xb7 Please run /login\n";
    EXPECT_EQ(out.result.Text, whole);
    EXPECT_EQ(out.result.Used.OutputTokens, estimateTokens(whole));
    EXPECT_EQ(out.result.Used.InputTokens, 0);
    EXPECT_TRUE(out.result.Used.TokensEstimated);

    // A failed exit whose output holds a result (the real tool exits 1 with
    // "Not logged in" as an error result): the result's text is the answer,
    // and the exit status stays with the error for the log.
    output(R"({"type":"result","result":"Not logged in \u00b7 Please run /login","is_error":true,)"
           R"("usage":{"input_tokens":3,"output_tokens":3}})",
           "boom\n", 1);
    out = run();
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), "claude reported an error");
    EXPECT_TRUE(out.err->detail().ends_with("exited: exit status 1)")) << out.err->detail();
    EXPECT_EQ(out.result.Text, "Not logged in \u00b7 Please run /login");
    EXPECT_EQ(out.result.Used.InputTokens, 3);
    EXPECT_EQ(out.result.Used.OutputTokens, 3);

    // A failed exit without a result returns the captured output with the
    // runner's error, no counts; without any output, what it wrote to
    // standard error says why.
    for (const auto& [stdoutText, text] :
         {std::pair<std::string, std::string>{"partial, no JSON", "partial, no JSON"}, {"", "boom"}}) {
        output(stdoutText, "boom\n", 3);
        out = run();
        ASSERT_TRUE(out.err);
        EXPECT_EQ(out.err->message().rfind((bin / "claude").string() + " exited: ", 0), 0u) << out.err->message();
        EXPECT_TRUE(out.err->message().ends_with("exit status 3")) << out.err->message();
        EXPECT_EQ(out.result.Text, text);
        EXPECT_EQ(out.log, "boom\n");
        EXPECT_EQ(out.result.Used.InputTokens, 0);
        EXPECT_EQ(out.result.Used.OutputTokens, 0);
        EXPECT_FALSE(out.result.Used.TokensEstimated);
    }
}

// Claude Code reads the prompt on standard input: one that starts with "-"
// (a Markdown list item), one with quotes and one of 1 MiB (past the 128 KiB
// a Linux argument may hold) arrive unchanged. Antigravity takes it on the
// command line, so those that cannot travel there are refused before
// anything starts. (Codex gets it inside a JSON-RPC message.)
TEST_F(FakeTools, EveryPromptReachesTheToolAsAPrompt) {
    std::string big(1u << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
    const std::vector<std::string> prompts = {"- fix the failing test", "--help", "say \"hi\" 'there'", hostile, big};
    output(R"({"result":"ok","usage":{"input_tokens":1,"output_tokens":1}})", "", 0);
    for (const char* tool : {"claude"}) {
        auto b = get(tool);
        ASSERT_TRUE(b);
        for (const auto& prompt : prompts) {
            SCOPED_TRACE(std::string(tool) + ": " + prompt.substr(0, 30));
            RunOutput out = b->Run(Context::withTimeout(std::chrono::seconds(30)),
                                   {.prompt = prompt, .cwd = work.string()}, {}, nullptr);
            EXPECT_FALSE(out.err) << out.err->message();
            EXPECT_TRUE(prompted(tool) == prompt) << input().size() << " bytes read";
            for (const auto& a : args()) EXPECT_EQ(a.find(prompt), std::string::npos);
        }
    }

    auto agy = get("agy");
    ASSERT_TRUE(agy);
    fs::remove(tmp.path() / "args");
    for (const auto& [prompt, says] : std::vector<std::pair<std::string, std::string>>{
             {"- fix the failing test", "prompt starts with \"-\": agy would read it as an option"},
             {big, "prompt too long for agy's command line: 1048576 bytes in one argument"},
         }) {
        RunOutput out = agy->Run(Context::withTimeout(std::chrono::seconds(30)),
                                 {.prompt = prompt, .cwd = work.string()}, {}, nullptr);
        ASSERT_TRUE(out.err);
        EXPECT_EQ(out.err->message().rfind(says, 0), 0u) << out.err->message();
        EXPECT_FALSE(started());
    }
}

// A session id travels on claude's command line, joined to its option, and
// one that could read as an option (or is not a plain token) fails the job
// before any tool starts, codex's too (its id travels inside JSON-RPC).
TEST_F(FakeTools, NoSessionIDReachesAToolAsAnOption) {
    output(R"({"result":"ok","usage":{"input_tokens":1,"output_tokens":1}})", "", 0);
    auto claude = get("claude");
    auto codex = get("codex");
    ASSERT_TRUE(claude && codex);
    mockBackend mock;
    auto run = [&](backend& b, const std::string& session) {
        fs::remove(tmp.path() / "args");
        return b.Run(Context::withTimeout(std::chrono::seconds(30)),
                     {.prompt = "hello", .cwd = work.string(), .session = session}, {}, nullptr);
    };
    for (const std::string& id : {"0b1e2c3d-0000-4000-8000-000000000000", "mock-1f2e", "S", "7_x-"}) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(run(*claude, id).err);
        std::vector<std::string> resumed = kClaudeArgs;
        resumed.push_back("--resume=" + id);
        EXPECT_EQ(args(), resumed);
        EXPECT_FALSE(run(mock, id).err);
    }
    for (const std::string& id :
         std::vector<std::string>{"--dangerously-skip-permissions", "--dangerously-bypass-approvals-and-sandbox", "-",
                                  "-p", "_x", "a b", "a=b", "x\n--yolo", "r\u00e9sum\u00e9", std::string(129, 'a')}) {
        SCOPED_TRACE(id);
        for (backend* b : {claude.get(), codex.get(), static_cast<backend*>(&mock)}) {
            RunOutput out = run(*b, id);
            ASSERT_TRUE(out.err) << b->Name();
            EXPECT_EQ(out.err->message().rfind("session id ", 0), 0u) << out.err->message();
            EXPECT_NE(out.err->message().find("starting with a letter or digit"), std::string::npos);
            EXPECT_FALSE(started()) << b->Name();
        }
    }
}

TEST_F(FakeTools, AgyCommandLineAndOutcomes) {
    auto b = get("antigravity");
    ASSERT_TRUE(b);
    auto run = [&](const std::string& prompt) {
        return b->Run(Context::withTimeout(std::chrono::seconds(30)), {.prompt = prompt, .cwd = work.string()}, {},
                      nullptr);
    };

    const std::string printed =
        "Loaded.\n"
        R"({"status":"working"})"
        "\n"
        R"({"response":"all good\n\n","status":"ok","usage":{"input_tokens":0,"output_tokens":6}})"
        "\n";
    output(printed, "", 0);
    std::string progress;
    RunOutput out = b->Run(Context::withTimeout(std::chrono::seconds(30)), {.prompt = hostile, .cwd = work.string()},
                           {.progress = [&](std::string_view lines) { progress += lines; }}, nullptr);
    ASSERT_FALSE(out.err);
    EXPECT_EQ(progress, printed);  // agy has no progress records: its lines are shown as they are
    EXPECT_EQ(args(),
              (std::vector<std::string>{"--print", hostile, "--output-format", "json", "--add-dir", work.string()}));
    EXPECT_EQ(ranIn(), fs::canonical(work));
    EXPECT_EQ(out.result.Text, "all good");
    EXPECT_EQ(out.result.Used.InputTokens, estimateTokens(hostile));
    EXPECT_EQ(out.result.Used.OutputTokens, 6);
    EXPECT_TRUE(out.result.Used.TokensEstimated);

    output("plain words\n", "", 0);
    out = run("hi");
    EXPECT_FALSE(out.err);
    EXPECT_EQ(out.result.Text, "plain words\n");
    EXPECT_EQ(out.result.Used.InputTokens, 0);

    output("", "agy: crashed\n", 1);
    out = run("hi");
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message().rfind((bin / "agy").string() + " exited: ", 0), 0u);
    EXPECT_EQ(out.result.Text, "agy: crashed\n");
    EXPECT_FALSE(out.result.Used.TokensEstimated);
}

}  // namespace
}  // namespace korvane
