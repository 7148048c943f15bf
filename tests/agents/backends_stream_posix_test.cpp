// Claude Code streaming its records through fake tools: shell scripts that
// print stream-json slowly, split lines across writes, and hold still until
// the test has seen their first progress line, so that progress is shown to
// arrive while the tool still runs, without timing it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/backends.hpp"
#include "base/json.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wraps text so that the shell takes it literally: nothing expands inside single quotes, so JSON
// full of double quotes, $ or backslashes passes intact. A single quote cannot be escaped there,
// so each one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a fake tool does, written as the shell script that does it. Every
// print is one write. gate(name) holds the tool until the file `name`
// exists, for 15 s at most, after which it writes "gate-timeout" and goes on.
class fakeRun {
public:
    // The text is an argument to a fixed %s format, so percent signs and backslashes in it are not
    // interpreted. No newline is added, which lets a test leave a record unfinished.
    fakeRun& print(std::string_view text) {
        body_ += "printf '%s' " + shQuote(text) + "\n";
        return *this;
    }
    // The newline that ends the record is joined on before printing, so both go out in the same
    // write.
    fakeRun& line(std::string_view text) { return print(std::string(text) + "\n"); }
    fakeRun& pause() {
        body_ += "sleep 0.2\n";
        return *this;
    }
    // The name goes into the script unquoted, as the argument of the gate function that script()
    // defines, so it must be a plain word.
    fakeRun& gate(std::string_view name) {
        body_ += "gate " + std::string(name) + "\n";
        return *this;
    }
    // Added as raw shell, without quoting, for steps the other builders cannot express, such as an
    // exit status or a background child.
    fakeRun& shell(std::string_view command) {
        body_ += std::string(command) + "\n";
        return *this;
    }
    // The fixed preamble comes first. A --version call exits before it touches any file, so
    // detecting the tool neither records arguments nor runs the body. Otherwise the arguments and
    // the prompt are on disk before the first body step prints anything. The gate tries 300 times,
    // 0.05 s apart, which makes its 15 s.
    std::string script() const {
        return R"sh(#!/bin/sh
if [ "$1" = "--version" ]; then echo "fake 1.0"; exit 0; fi
: > "$FAKE_DIR/args"
for a in "$@"; do printf '%s\0' "$a" >> "$FAKE_DIR/args"; done
# claude takes its prompt as the first message of a standard input that
# stays open while it works.
case "$(basename "$0")" in
  claude) head -n 1 > "$FAKE_DIR/stdin" ;;
  *) cat > "$FAKE_DIR/stdin" ;;
esac
gate() {
  i=0
  while [ ! -e "$FAKE_DIR/$1" ]; do
    i=$((i+1))
    if [ "$i" -gt 300 ]; then echo "$1" > "$FAKE_DIR/gate-timeout"; return; fi
    sleep 0.05
  done
}
)sh" + body_;
    }

private:
    std::string body_;
};

// Fixture for tools that stream: install() puts a script on PATH and looks up its backend, run()
// drives it and collects progress in calls. The script and the test share the temporary folder
// through FAKE_DIR, where the script leaves its arguments and input and where the test creates the
// file that opens a gate.
class StreamingTools : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "bin");
        fs::create_directories(tmp / "work");
        const char* p = std::getenv("PATH");
        // The fake folder goes first so that it hides a real tool of the same name; the old PATH
        // stays behind it because the scripts need head, sleep and the like.
        path_.emplace("PATH", ((tmp / "bin").string() + ":" + (p ? p : "")).c_str());
        dir_.emplace("FAKE_DIR", tmp.path().c_str());
    }

    // The script has to be written and made executable before the lookup, which searches PATH. A
    // failed lookup gives null, so callers assert on the result before using it.
    std::shared_ptr<backend> install(const std::string& name, const fakeRun& run) {
        test::writeFile(tmp / "bin" / name, run.script());
        ::chmod((tmp / "bin" / name).c_str(), 0755);
        auto b = backendByName(name);
        EXPECT_TRUE(b.has_value());
        return b ? *b : nullptr;
    }

    // Runs the tool, keeping each progress call; the first call opens the gate "seen".
    RunOutput run(backend& b, const std::string& prompt, const Context& ctx = Context::withTimeout(60s)) {
        return b.Run(ctx, {.prompt = prompt, .cwd = (tmp / "work").string()},
                     {.progress =
                          [&](std::string_view lines) {
                              // Checked before the call is stored, so the file is written on the
                              // first call only. The default 60 s limit outlasts the gate's 15 s:
                              // progress that comes too late shows up as a gate timeout, not as a
                              // killed tool.
                              if (calls.empty()) test::writeFile(tmp / "seen", "");
                              calls.emplace_back(lines);
                          }},
                     nullptr);
    }

    // Joined, since how the lines are grouped into calls depends on how the output happened to
    // arrive.
    std::string progress() const {
        std::string all;
        for (const auto& c : calls) all += c;
        return all;
    }

    std::vector<std::string> args() const {
        std::string raw = test::readFile(tmp / "args");
        std::vector<std::string> out;
        // Each argument ends with a NUL, so an empty argument still counts as one, and those with
        // spaces or newlines stay whole.
        for (size_t start = 0, nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
            out.push_back(raw.substr(start, nul - start));
        return out;
    }

    // The tool waited at its gate until the test had its first progress line.
    void expectGateOpened() const {
        EXPECT_FALSE(fs::exists(tmp / "gate-timeout")) << "the first progress line did not arrive while the tool ran";
    }

    test::TempDir tmp;
    std::vector<std::string> calls;

private:
    // Filled in SetUp, once the paths are known. Declared after tmp, so both are destroyed before
    // the folder they point into.
    std::optional<test::ScopedEnv> path_, dir_;
};

// Holds no newline of its own, so a test can end the stream with or without one.
const std::string kClaudeResult =
    R"({"type":"result","subtype":"success","is_error":false,"num_turns":3,"result":"Fixed: the test passes.",)"
    R"("session_id":"sess-9","total_cost_usd":0.0173,"usage":{"input_tokens":57,"cache_read_input_tokens":4000,"output_tokens":211}})";

TEST_F(StreamingTools, ClaudeProgressArrivesWhileItRunsAndTheResultIsTheOneShot) {
    const std::string toolUse =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"npm test -- --watch=false"}}]}})";
    // Splits the record in the middle of its JSON; with the pause between the halves, the reader
    // has to hold the first until the rest of the line comes.
    const size_t half = toolUse.size() / 2;
    auto b = install(
        "claude",
        fakeRun()
            .line(R"({"type":"system","subtype":"init","session_id":"sess-9","tools":["Bash"]})")
            .line(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Looking at the tests."}]}})")
            .gate("seen")
            .print(toolUse.substr(0, half))
            .pause()
            .line(toolUse.substr(half))
            .line(
                R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"1 failing"}]}})")
            .pause()
            .line(
                R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"Edit","input":{"file_path":"src/app.ts"}}]}})")
            .line(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Fixed: the test passes."}]}})")
            .pause()
            .print(kClaudeResult));
    ASSERT_TRUE(b);
    const std::string prompt = "- fix the failing test";
    RunOutput out = run(*b, prompt);
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(args(), (std::vector<std::string>{"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                                "--verbose", "--permission-prompt-tool", "stdio", "--permission-mode",
                                                "default"}));
    EXPECT_EQ(Json::parse(test::readFile(tmp / "stdin"))["message"]["content"][0]["text"], prompt);

    expectGateOpened();
    ASSERT_FALSE(calls.empty());
    // The init record before it yields no progress, and the gate keeps later records from joining
    // this first call.
    EXPECT_EQ(calls[0], "Looking at the tests.\n");
    // The tool result and the final result add no lines, so the closing sentence appears once
    // although two records carry it.
    EXPECT_EQ(progress(),
              "Looking at the tests.\n"
              "\xE2\x96\xB6 Bash: npm test -- --watch=false\n"
              "\xE2\x9C\x8E Edit src/app.ts\n"
              "Fixed: the test passes.\n");

    // The same record parsed on its own must give the same answer; the literal values below keep
    // both from being wrong together.
    ClaudeParse oneShot = parseClaudeResult(kClaudeResult, prompt);
    ASSERT_TRUE(oneShot.found);
    EXPECT_EQ(out.result.Text, oneShot.result.Text);
    EXPECT_EQ(out.result.Used.InputTokens, oneShot.result.Used.InputTokens);
    EXPECT_EQ(out.result.Used.OutputTokens, oneShot.result.Used.OutputTokens);
    EXPECT_EQ(out.result.Used.TokensEstimated, oneShot.result.Used.TokensEstimated);
    EXPECT_DOUBLE_EQ(out.result.Used.CostUSD, oneShot.result.Used.CostUSD);
    EXPECT_EQ(out.result.Text, "Fixed: the test passes.");
    EXPECT_EQ(out.result.Used.InputTokens, 57);
    EXPECT_EQ(out.result.Used.OutputTokens, 211);
    EXPECT_DOUBLE_EQ(out.result.Used.CostUSD, 0.0173);
}

// A tool's output in full rides in one record line; one longer than the
// answer could ever be is skipped rather than kept, and the run goes on.
TEST_F(StreamingTools, ClaudeOverlongRecordIsSkipped) {
    // One record built by three commands: an opening, 600000 x characters made from zero bytes,
    // and a closing with the newline. The short record after it shows that reading resumes at the
    // next line.
    auto b = install("claude", fakeRun()
                                   .shell(R"(printf '{"type":"user","message":{"content":"')")
                                   .shell("head -c 600000 /dev/zero | tr '\\0' x")
                                   .shell(R"(printf '"}}\n')")
                                   .line(R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"}]}})")
                                   .line(kClaudeResult));
    ASSERT_TRUE(b);
    RunOutput out = run(*b, "p");
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(progress(), "done\n");
    EXPECT_EQ(out.result.Text, "Fixed: the test passes.");
    EXPECT_EQ(out.result.Used.OutputTokens, 211);
}

TEST_F(StreamingTools, ClaudeWithoutAResultFallsBackToItsOutput) {
    // Killed or crashed before its result: the output, as today, with the exit status.
    const std::string text = R"({"type":"assistant","message":{"content":[{"type":"text","text":"Starting."}]}})";
    auto b = install("claude", fakeRun().line(text).shell("exit 2"));
    ASSERT_TRUE(b);
    RunOutput out = run(*b, "p");
    ASSERT_TRUE(out.err);
    EXPECT_TRUE(out.err->message().ends_with("exit status 2")) << out.err->message();
    // The fallback is the raw record with its newline, not the text inside it, though progress had
    // already shown that text.
    EXPECT_EQ(out.result.Text, text + "\n");
    EXPECT_EQ(progress(), "Starting.\n");
}

TEST_F(StreamingTools, CancelDuringAStreamKillsTheToolAndItsChild) {
    // The child's process id is saved before the progress line is printed, so the file exists by
    // the time the callback cancels.
    auto b = install("claude",
                     fakeRun()
                         .shell("sleep 30 &\necho $! > \"$FAKE_DIR/child\"")
                         .line(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Working."}]}})")
                         .shell("sleep 30"));
    ASSERT_TRUE(b);
    Context ctx = Context::background();
    RunOutput out = b->Run(ctx, {.prompt = "p", .cwd = (tmp / "work").string()},
                           {.progress =
                                [&](std::string_view lines) {
                                    calls.emplace_back(lines);
                                    ctx.cancel();  // as a cancel from the client would, on seeing the agent at work
                                }},
                           nullptr);
    ASSERT_TRUE(out.err);
    EXPECT_TRUE(out.err->message().ends_with("signal: killed")) << out.err->message();
    EXPECT_EQ(calls, std::vector<std::string>{"Working.\n"});
    std::string child = test::readFile(tmp / "child");
    // An empty string would make stoi throw; the newline that echo left after the number is
    // ignored by it.
    ASSERT_FALSE(child.empty());
    // The background sleep is a process of its own and would outlive a kill that reached only the
    // script.
    EXPECT_TRUE(test::processGone(std::stoi(child))) << child;
}

}  // namespace
}  // namespace korvane
