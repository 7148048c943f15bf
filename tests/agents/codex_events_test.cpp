// Codex's JSONL events read line by line: the progress lines they make, the
// answer, the counts and the failure they end with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/codex_events.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

// The two outputs of a parse side by side: the text returned line by line as it goes, and the
// summary that is taken once at the end.
struct streamed {
    std::string progress;
    codexParse parsed;
};

streamed read(const std::vector<std::string>& lines) {
    codexEvents e;
    streamed out;
    // The second argument says the line is whole; a false there marks a piece of an overlong line,
    // which the last test covers.
    for (const auto& l : lines) out.progress += e.line(l, true);
    out.parsed = e.parsed();
    return out;
}

TEST(CodexEvents, ARunBecomesReadableLinesAndItsOwnCounts) {
    const std::vector<std::string> lines = {
        "Reading prompt from stdin...",
        R"({"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"})",
        R"({"type":"turn.started"})",
        R"({"type":"item.completed","item":{"id":"item_0","type":"reasoning","text":"**Looking at the failing test**\n\nThe test ..."}})",
        R"({"type":"item.started","item":{"id":"item_1","type":"command_execution","command":"bash -lc 'npm test'","aggregated_output":"","exit_code":null,"status":"in_progress"}})",
        R"({"type":"item.completed","item":{"id":"item_1","type":"command_execution","command":"bash -lc 'npm test'","aggregated_output":"FAIL app.test.ts\n","exit_code":1,"status":"failed"}})",
        R"({"type":"item.started","item":{"id":"item_2","type":"todo_list","items":[{"text":"fix the typo","completed":false},{"text":"rerun","completed":false}]}})",
        R"({"type":"item.completed","item":{"id":"item_3","type":"file_change","changes":[{"path":"src/app.ts","kind":"update"},{"path":"src/new.ts","kind":"add"}],"status":"completed"}})",
        R"({"type":"item.updated","item":{"id":"item_2","type":"todo_list","items":[{"text":"fix the typo","completed":true},{"text":"rerun","completed":false}]}})",
        R"({"type":"item.updated","item":{"id":"item_2","type":"todo_list","items":[{"text":"fix the typo","completed":true},{"text":"rerun","completed":false}]}})",
        R"({"type":"item.started","item":{"id":"item_4","type":"mcp_tool_call","server":"tracker","tool":"create_issue","status":"in_progress"}})",
        R"({"type":"item.completed","item":{"id":"item_4","type":"mcp_tool_call","server":"tracker","tool":"create_issue","status":"completed"}})",
        R"({"type":"item.started","item":{"id":"item_5","type":"web_search","query":""}})",
        R"({"type":"item.completed","item":{"id":"item_5","type":"web_search","query":"vitest config"}})",
        R"({"type":"item.completed","item":{"id":"item_6","type":"error","message":"command timed out"}})",
        R"({"type":"item.completed","item":{"id":"item_7","type":"agent_message","text":"Fixed the typo.\n"}})",
        R"({"type":"turn.completed","usage":{"input_tokens":24763,"cached_input_tokens":24448,"output_tokens":122}})",
        R"({"type":"turn.started"})",
        R"({"type":"item.completed","item":{"id":"item_8","type":"agent_message","text":"All tests pass now."}})",
        R"({"type":"turn.completed","usage":{"input_tokens":1000,"cached_input_tokens":900,"output_tokens":8}})",
    };
    streamed got = read(lines);
    EXPECT_EQ(got.progress,
              "Reading prompt from stdin...\n"
              "\xC2\xB7 Looking at the failing test\n"
              "\xE2\x96\xB6 npm test\n"
              "\xE2\x80\xA2 todo 0/2: fix the typo\n"
              "\xE2\x9C\x8E update src/app.ts\n"
              "\xE2\x9C\x8E add src/new.ts\n"
              "\xE2\x80\xA2 todo 1/2: rerun\n"
              "\xE2\x80\xA2 tracker.create_issue\n"
              "\xE2\x80\xA2 search: vitest config\n"
              "! command timed out\n"
              "Fixed the typo.\n"
              "All tests pass now.\n");
    const codexParse& p = got.parsed;
    EXPECT_TRUE(p.events);
    EXPECT_TRUE(p.usage);
    // Neither the command's exit code 1 nor the error item counts as a failure of the run.
    EXPECT_FALSE(p.failure);
    // The last agent message replaces the earlier one as the answer; both stay in the progress.
    EXPECT_EQ(p.result.Text, "All tests pass now.");
    // Counts are summed over the turns: 24763 + 1000 = 25763 in and 122 + 8 = 130 out. Cached
    // tokens are neither added nor taken away.
    EXPECT_EQ(p.result.Used.InputTokens, 25763);
    EXPECT_EQ(p.result.Used.OutputTokens, 130);
    EXPECT_FALSE(p.result.Used.TokensEstimated);
    EXPECT_EQ(p.result.Used.CostUSD, 0);
    EXPECT_EQ(p.thread, "0199a213-81c0-7800-8aa1-bbab2a035a53");
}

// The login shell codex wraps every command in is not what the agent ran.
TEST(CodexEvents, CommandsAreShownWithoutTheirShell) {
    // Only a wrapper with a single argument in single quotes is removed, and each '\'' inside it
    // becomes a plain quote again. With a second argument or double quotes the command is shown
    // exactly as it came.
    const std::pair<std::string, std::string> cases[] = {
        {R"(/bin/bash -lc 'echo hi')", "echo hi"},
        {R"(/bin/bash -lc 'echo '\''quoted'\'' > out.txt')", "echo 'quoted' > out.txt"},
        {R"(/bin/bash -lc 'a' 'b')", R"(/bin/bash -lc 'a' 'b')"},
        {R"(/bin/bash -lc "echo hi")", R"(/bin/bash -lc "echo hi")"},
        {"git status", "git status"},
    };
    for (const auto& [command, shown] : cases) {
        // Every case reuses the item id "c", so a fresh parser keeps one case from affecting the
        // next.
        codexEvents e;
        Json item = {{"id", "c"}, {"type", "command_execution"}, {"command", command}, {"status", "in_progress"}};
        EXPECT_EQ(e.line(jsonCompact(Json{{"type", "item.started"}, {"item", item}}), true), "\xE2\x96\xB6 " + shown + "\n")
            << command;
    }
}

TEST(CodexEvents, FailuresAndOtherEndings) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string progress;
        // Whether any line was recognised as an event. An unknown item type still counts, while
        // plain text and JSON with a foreign type, no type or no object do not.
        bool events;
        // The defaults describe a run without an answer, a failure or counts, so a row spells out
        // only what differs from that.
        std::string text = "";
        std::optional<std::string> failure = std::nullopt;
        // No row sets this, so usage must stay false throughout, even where output_tokens is a
        // proper 3 but input_tokens is the string "many".
        bool usage = false;
    } cases[] = {
        {"a failed turn keeps the last message",
         {R"({"type":"item.completed","item":{"id":"i","type":"agent_message","text":"Trying again."}})",
          R"({"type":"turn.failed","error":{"message":"stream disconnected before completion"}})"},
         "Trying again.\n\xE2\x9C\x97 stream disconnected before completion\n", true, "Trying again.",
         "stream disconnected before completion"},
        {"an error event",
         {R"({"type":"thread.started","thread_id":"t"})", R"({"type":"error","message":"model overloaded"})"},
         "\xE2\x9C\x97 model overloaded\n", true, "", "model overloaded"},
        {"the last failure is the one reported",
         {R"({"type":"error","message":"first"})", R"({"type":"turn.failed","error":{"message":"second"}})"},
         "\xE2\x9C\x97 first\n\xE2\x9C\x97 second\n", true, "", "second"},
        {"a failure without a message names its event", {R"({"type":"turn.failed"})"},
         "\xE2\x9C\x97 turn.failed\n", true, "", "turn.failed"},
        {"counts of the wrong type add nothing",
         {R"({"type":"turn.completed","usage":{"input_tokens":"many","output_tokens":3}})"}, "", true},
        {"messages in progress are not shown until complete",
         {R"({"type":"item.started","item":{"id":"i","type":"agent_message","text":"Hal"}})",
          R"({"type":"item.updated","item":{"id":"i","type":"agent_message","text":"Half"}})"},
         "", true},
        {"older plain output: every line shown, no events",
         {"codex: model overloaded", "", "try again later"}, "codex: model overloaded\ntry again later\n", false},
        {"JSON that is no event is neither shown nor an event",
         {R"({"result":"not parsed","usage":{"input_tokens":99,"output_tokens":99}})", R"({"type":"other"})", "[1]"},
         "", false},
        {"an event of an unknown item type shows nothing",
         {R"({"type":"item.completed","item":{"id":"i","type":"hologram","text":"x"}})"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        streamed got = read(c.lines);
        EXPECT_EQ(got.progress, c.progress);
        EXPECT_EQ(got.parsed.events, c.events);
        EXPECT_EQ(got.parsed.result.Text, c.text);
        // Both sides are optional, so a missing failure and an empty message would not compare
        // equal.
        EXPECT_EQ(got.parsed.failure, c.failure);
        EXPECT_EQ(got.parsed.usage, c.usage);
    }
}

// A piece cannot be judged by itself: this one opens like a command event but is cut off inside
// its output, so it must neither be shown nor counted as an event.
TEST(CodexEvents, PiecesOfOverlongLinesAreNeverShown) {
    codexEvents e;
    EXPECT_EQ(e.line(R"({"type":"item.completed","item":{"id":"i","type":"command_execution","aggregated_output":")",
                     false),
              "");
    // Plain text is dropped as well when it is only a piece, although a whole plain line would be
    // shown.
    EXPECT_EQ(e.line("plain text piece", false), "");
    EXPECT_FALSE(e.parsed().events);
}

}  // namespace
}  // namespace korvane
