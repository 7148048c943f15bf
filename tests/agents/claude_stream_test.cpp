// Claude Code's stream-json read line by line: the progress lines it makes
// and the result it ends with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/claude_stream.hpp"
#include "agents/progress_text.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace korvane {
namespace {

struct streamed {
    std::string progress;
    ClaudeParse parsed;
};

// Feeds the lines to a fresh stream as whole ones, joins the progress they make and takes the
// parsed result only after the last. The prompt matters when a result gives no input tokens, since
// these are then estimated from it.
streamed read(const std::vector<std::string>& lines, std::string_view prompt = "hello") {
    claudeStream s(prompt);
    streamed out;
    for (const auto& l : lines) out.progress += s.line(l, true);
    out.parsed = s.parsed();
    return out;
}

const std::string kResult =
    R"({"type":"result","subtype":"success","is_error":false,"duration_ms":5120,"num_turns":4,)"
    R"("result":"All 12 tests pass.","session_id":"5f1c-77","total_cost_usd":0.0321,)"
    R"("usage":{"input_tokens":41,"cache_creation_input_tokens":900,"cache_read_input_tokens":12000,"output_tokens":230}})";

TEST(ClaudeStream, ARunBecomesReadableLinesAndTheOneShotResult) {
    // A whole run in order: private thinking beside text, a failing tool result, an empty line,
    // two tool calls in one message and a result given as blocks. Only the assistant's texts and
    // the tool calls should show up in the progress.
    const std::vector<std::string> lines = {
        R"({"type":"system","subtype":"init","cwd":"/w","session_id":"5f1c-77","tools":["Bash","Edit"],"model":"m"})",
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"private"},{"type":"text","text":"I'll run the tests first.\n"}]},"session_id":"5f1c-77"})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"npm test","description":"Run the tests"}}]}})",
        R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"t1","type":"tool_result","content":"FAIL src/app.test.ts","is_error":true}]}})",
        "",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"Edit","input":{"file_path":"src/app.ts","old_string":"a","new_string":"b"}},)"
        R"({"type":"tool_use","id":"t3","name":"Bash","input":{"command":"npm test"}}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t3","content":[{"type":"text","text":"PASS"}]}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"All 12 tests pass.\n\nThe fix was a typo."}]}})",
        kResult,
    };
    streamed got = read(lines, "fix the tests");
    // A text ends in exactly one newline whether it came with one, as the first does, or without,
    // as the last does; blank lines inside it stay. The result's text is not added, or the final
    // answer would appear twice.
    EXPECT_EQ(got.progress,
              "I'll run the tests first.\n"
              "\xE2\x96\xB6 Bash: npm test\n"
              "\xE2\x9C\x8E Edit src/app.ts\n"
              "\xE2\x96\xB6 Bash: npm test\n"
              "All 12 tests pass.\n\nThe fix was a typo.\n");

    // Exactly what the one-shot JSON, which is this same record, gives.
    ClaudeParse oneShot = parseClaudeResult(kResult, "fix the tests");
    ASSERT_TRUE(oneShot.found);
    ASSERT_TRUE(got.parsed.found);
    EXPECT_EQ(got.parsed.result.Text, "All 12 tests pass.");
    EXPECT_EQ(got.parsed.result.Text, oneShot.result.Text);
    // Only input_tokens counts here; the 900 and 12000 cache tokens in kResult are not added. As
    // the record gives the number, nothing is marked as estimated.
    EXPECT_EQ(got.parsed.result.Used.InputTokens, 41);
    EXPECT_EQ(got.parsed.result.Used.OutputTokens, 230);
    EXPECT_FALSE(got.parsed.result.Used.TokensEstimated);
    EXPECT_DOUBLE_EQ(got.parsed.result.Used.CostUSD, 0.0321);
    EXPECT_DOUBLE_EQ(got.parsed.result.Used.CostUSD, oneShot.result.Used.CostUSD);
    EXPECT_FALSE(got.parsed.isError);
    EXPECT_EQ(got.parsed.session, "5f1c-77");
    EXPECT_EQ(oneShot.session, "5f1c-77");
}

TEST(ClaudeStream, LinesThatMakeNoProgressOrOnlyTheirText) {
    struct Case {
        const char* name;
        std::string line;
        // False marks a piece of a line too long to be read whole. Such a piece must never be
        // echoed: it fails to parse as JSON, so it would otherwise pass for a plain warning and
        // show a tool's output.
        bool whole;
        std::string want;
    } cases[] = {
        {"a warning that is no JSON is shown", "Warning: update available", true, "Warning: update available\n"},
        {"its bad bytes replaced", "caf\xE9", true, "caf\xEF\xBF\xBD\n"},
        {"a blank line is not", "   ", true, ""},
        {"a piece of an overlong line is not", R"({"type":"user","message":{"content":"secret)", false, ""},
        {"nor an overlong plain line", "Warning: very long", false, ""},
        {"JSON that is no object is not echoed", "[1,2,3]", true, ""},
        {"records of other types are not", R"({"type":"system","subtype":"init","session_id":"x"})", true, ""},
        {"a tool result is not", R"({"type":"user","message":{"content":[{"type":"tool_result","content":"secret"}]}})",
         true, ""},
        {"content as a plain string", R"({"type":"assistant","message":{"content":"  just text  "}})", true,
         "just text\n"},
        {"a blank text block", R"({"type":"assistant","message":{"content":[{"type":"text","text":"\n\n"}]}})", true,
         ""},
        {"content of an unexpected shape", R"({"type":"assistant","message":{"content":{"a":1}}})", true, ""},
        {"blocks of unexpected shapes skipped, the rest kept",
         R"({"type":"assistant","message":{"content":[7,{"type":"text","text":5},{"type":"text","text":"ok"}]}})", true,
         "ok\n"},
        {"a result record makes none", kResult, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case, so that an overlong piece or a result in one cannot affect
        // the next.
        claudeStream s("p");
        EXPECT_EQ(s.line(c.line, c.whole), c.want);
    }
}

TEST(ClaudeStream, TheLastUsableResultIsTheAnswer) {
    const std::string prompt = "hello";  // estimate 2
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool found;
        // The defaults let a case name only what it is about; text, tokens and the rest are
        // checked only where a result is expected.
        std::string text = "";
        int64_t in = 0;
        bool isError = false;
        std::string session = "";
    } cases[] = {
        {"none", {R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})"}, false},
        {"a later result replaces an earlier one",
         {R"({"type":"result","result":"first","usage":{"input_tokens":1,"output_tokens":1},"session_id":"a"})",
          R"({"type":"result","result":"second","usage":{"input_tokens":3,"output_tokens":1},"session_id":"b"})"},
         true,
         "second",
         3,
         false,
         "b"},
        {"a later empty one does not",
         {R"({"type":"result","result":"kept","usage":{"input_tokens":3,"output_tokens":1}})",
          R"({"type":"result","result":"","usage":{"output_tokens":0}})"},
         true,
         "kept",
         3},
        {"nor a later unreadable one",
         {R"({"type":"result","result":"kept","usage":{"input_tokens":3,"output_tokens":1}})",
          R"({"type":"result","result":5})"},
         true,
         "kept",
         3},
        {"the one-shot form has no type",
         {R"({"result":"old","usage":{"input_tokens":4,"output_tokens":1}})"},
         true,
         "old",
         4},
        {"a result field in a record of another type is not the answer",
         {R"({"type":"system","result":"no","usage":{"input_tokens":4,"output_tokens":1}})"},
         false},
        {"an error result with its input estimated",
         {R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in","usage":{"output_tokens":2}})"},
         true,
         "Not logged in",
         2,
         true},
        {"a session id of the wrong type spoils nothing",
         {R"({"type":"result","result":"ok","session_id":7,"usage":{"input_tokens":1,"output_tokens":1}})"},
         true,
         "ok",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeParse p = read(c.lines, prompt).parsed;
        ASSERT_EQ(p.found, c.found);
        // Without a result there is nothing to compare, and the remaining fields of the case are
        // only defaults.
        if (!c.found) continue;
        EXPECT_EQ(p.result.Text, c.text);
        EXPECT_EQ(p.result.Used.InputTokens, c.in);
        EXPECT_EQ(p.isError, c.isError);
        EXPECT_EQ(p.session, c.session);
    }
}

// A session's control records and its result go to the session, never into
// the progress; a request too long to be read whole is still named by its id.
TEST(ClaudeStream, ControlTrafficAndTheResultGoToTheSession) {
    // Declared before the stream because its callbacks write to them by reference.
    std::vector<std::string> control, unreadable;
    int results = 0;
    claudeStream stream("p", {.control = [&](const Json& r) { control.push_back(r["type"].get<std::string>()); },
                              .result = [&] { ++results; },
                              .unreadable = [&](const std::string& id) { unreadable.push_back(id); }});
    EXPECT_EQ(stream.line(R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool"}})", true),
              "");
    EXPECT_EQ(stream.line(R"({"type":"control_cancel_request","request_id":"r1"})", true), "");
    // The piece ends inside the content, so it is no valid JSON, yet the type and the id stand
    // near its start and can still be found. Reporting the id lets the session deal with a request
    // that it could not read.
    EXPECT_EQ(
        stream.line(
            R"({"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool","input":{"content":"xx)",
            false),
        "");
    // The rest of the same overlong line. It must neither show up as progress nor report "r2" a
    // second time.
    EXPECT_EQ(stream.line(R"(xxxxxxxx"}}})", false), "");
    EXPECT_EQ(stream.line(R"({"type":"result","result":"ok","usage":{"input_tokens":1,"output_tokens":1}})", true), "");
    // Records arrive in the order of their lines, and "r2" is missing because a cut request goes
    // only to the unreadable callback.
    EXPECT_EQ(control, (std::vector<std::string>{"control_request", "control_cancel_request"}));
    EXPECT_EQ(unreadable, std::vector<std::string>{"r2"});
    // The callback tells the session that the result is there; the result itself is still kept in
    // the stream and read through parsed().
    EXPECT_EQ(results, 1);
    EXPECT_EQ(stream.parsed().result.Text, "ok");
}

TEST(ToolUseLine, ShortFormsOfEachTool) {
    // Commands get a triangle, tools that change files a pencil and the path without a colon, the
    // others a bullet. Only the first line of a command is shown, with an ellipsis for the rest,
    // and a tab becomes a space. A tool without a form of its own shows a telling text field: the
    // title is picked although the number in count comes first. If the expected field is missing
    // or no string, the name stands alone.
    struct Case {
        std::string name;
        std::string input;
        std::string want;
    } cases[] = {
        {"Bash", R"({"command":"npm test","description":"Run tests"})", "\xE2\x96\xB6 Bash: npm test"},
        {"Bash", R"({"command":"cat <<EOF > x\nhello\nEOF"})", "\xE2\x96\xB6 Bash: cat <<EOF > x\xE2\x80\xA6"},
        {"Bash", R"({"command":"make\tall"})", "\xE2\x96\xB6 Bash: make all"},
        {"Edit", R"({"file_path":"src/app.ts","old_string":"a","new_string":"b"})", "\xE2\x9C\x8E Edit src/app.ts"},
        {"MultiEdit", R"({"file_path":"/w/a.cpp","edits":[]})", "\xE2\x9C\x8E MultiEdit /w/a.cpp"},
        {"Write", R"({"file_path":"README.md","content":"# hi"})", "\xE2\x9C\x8E Write README.md"},
        {"NotebookEdit", R"({"notebook_path":"n.ipynb","new_source":"x"})", "\xE2\x9C\x8E NotebookEdit n.ipynb"},
        {"Read", R"({"file_path":"src/main.cpp","limit":20})", "\xE2\x80\xA2 Read src/main.cpp"},
        {"Grep", R"({"pattern":"TODO|FIXME","path":"src"})", "\xE2\x80\xA2 Grep: TODO|FIXME"},
        {"Glob", R"({"pattern":"**/*.ts"})", "\xE2\x80\xA2 Glob: **/*.ts"},
        {"WebFetch", R"({"url":"https://example.com/a","prompt":"summarise"})",
         "\xE2\x80\xA2 WebFetch https://example.com/a"},
        {"WebSearch", R"({"query":"cmake presets"})", "\xE2\x80\xA2 WebSearch: cmake presets"},
        {"Task", R"({"description":"Review the parser","prompt":"long text"})", "\xE2\x80\xA2 Task: Review the parser"},
        {"TodoWrite", R"({"todos":[{"content":"a","status":"pending"}]})", "\xE2\x80\xA2 TodoWrite"},
        {"mcp__tracker__create_issue", R"({"count":3,"title":"Crash on start","body":"..."})",
         "\xE2\x80\xA2 mcp__tracker__create_issue: Crash on start"},
        {"Bash", R"({"command":42})", "\xE2\x96\xB6 Bash"},
        {"Edit", "null", "\xE2\x9C\x8E Edit"},
        {"", "{}", "\xE2\x80\xA2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.input);
        auto input = parseJSONStrict(c.input);
        // Tests that the case itself is valid JSON. The text "null" passes, being a JSON value,
        // and so checks the line made from input that is no object.
        ASSERT_TRUE(input.has_value());
        EXPECT_EQ(toolUseLine(c.name, *input), c.want);
    }
}

TEST(ToolUseLine, LongInputIsCutToOneShortLine) {
    std::string command;
    // Makes 200 characters in 240 bytes, so a limit counted in bytes would cut at another place
    // than one counted in characters. The literal is split because a hex escape takes in every hex
    // digit after it, and the "c" of "cho" is one.
    for (int i = 0; i < 40; ++i)
        command +=
            "\xC3\xA9"
            "cho ";  // five characters, six bytes
    std::string line = toolUseLine("Bash", Json{{"command", command}});
    // The limit covers the whole line, with the marker and the name in front and the ellipsis at
    // the end.
    EXPECT_EQ(runeCount(line), kProgressLineRunes);
    EXPECT_TRUE(
        line.starts_with("\xE2\x96\xB6 Bash: \xC3\xA9"
                         "cho \xC3\xA9"
                         "cho"))
        << line;
    EXPECT_TRUE(line.ends_with("\xE2\x80\xA6")) << line;
    // A cut between the two bytes of an accented letter would leave half a character and fail
    // here.
    EXPECT_TRUE(isValidUTF8(line));
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace korvane
