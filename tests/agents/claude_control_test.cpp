// Requests and decisions in the shapes the pinned claude writes and takes
// (recorded from its control protocol on standard input and output).
#include <gtest/gtest.h>

#include <string>

#include "agents/claude_control.hpp"

namespace korvane {
namespace {

Json parsed(const std::string& text) { return Json::parse(text); }

// Wraps a bare request body in the control_request envelope, under the fixed id "req-1" and with
// "/home/me/work" as the session's folder. Throws instead of returning an empty value, so a body
// that is not read stops the test with its text in the message and callers can use the result
// unchecked.
claudeAsk asked(const std::string& request) {
    auto ask = readClaudeAsk(parsed(R"({"type":"control_request","request_id":"req-1","request":)" + request + "}"),
                             "/home/me/work");
    if (!ask) throw std::runtime_error("not read as a request: " + request);
    return *ask;
}

// Checks the envelope of a decision line and returns only the inner answer, so tests compare just
// what was decided. The line must end in a newline, because the protocol is one record a line. The
// id expected here is the one asked() puts in, so this works only for requests made through
// asked().
Json response(const std::string& line) {
    EXPECT_TRUE(line.ends_with("\n"));
    Json j = parsed(line);
    EXPECT_EQ(j["type"], "control_response");
    EXPECT_EQ(j["response"]["subtype"], "success");
    EXPECT_EQ(j["response"]["request_id"], "req-1");
    return j["response"]["response"];
}

// The three suggestions take different paths when allowed for the conversation: the rule is aimed
// at localSettings and has to be redirected, the directory is already meant for the session, and
// the mode may only pass if the session's own mode reaches it.
const char* const kBash = R"({"subtype":"can_use_tool","tool_name":"Bash","display_name":"Bash",
    "input":{"command":"touch b.txt","description":"make b"},"description":"make b",
    "permission_suggestions":[
      {"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"touch b.txt"}],"behavior":"allow","destination":"localSettings"},
      {"type":"addDirectories","directories":["/home/me/work"],"destination":"session"},
      {"type":"setMode","mode":"acceptEdits","destination":"session"}],
    "blocked_path":"/home/me/work/b.txt","tool_use_id":"toolu_1"})";

// multiSelect is true so that one question can take two answers at once; the test of the answers
// relies on that.
const char* const kQuestion = R"({"subtype":"can_use_tool","tool_name":"AskUserQuestion","input":{"questions":[
    {"question":"Which colour?","header":"Colour","options":[{"label":"red","description":"warm"},{"label":"blue","description":"cold"}],"multiSelect":true}]},
    "tool_use_id":"toolu_2","requires_user_interaction":true})";

TEST(ClaudeControl, RequestsAreReadByWhatTheToolWantsToDo) {
    struct readCase {
        const char* name;
        std::string request;
        // Fields a case leaves out keep their defaults and are still compared, so every case also
        // states what must stay empty, such as the command of an edit or the diff of a command.
        approvalRequest want;
    };
    const readCase cases[] = {
        {"a command runs in the session's folder, its description the reason",
         kBash,
         {.id = "req-1",
          .kind = "command",
          .tool = "Bash",
          .command = "touch b.txt",
          .folder = "/home/me/work",
          .reason = "make b"}},
        // The description only repeats the file's name.
        {"a new file's content is all added",
         R"({"subtype":"can_use_tool","tool_name":"Write","input":{"file_path":"/home/me/work/a.txt","content":"hello\n"},
             "description":"a.txt","permission_suggestions":[{"type":"setMode","mode":"acceptEdits","destination":"session"}]})",
         {.id = "req-1",
          .kind = "edit",
          .tool = "Write",
          .folder = "/home/me/work",
          .file = "/home/me/work/a.txt",
          .diff = "--- /home/me/work/a.txt\n+++ /home/me/work/a.txt\n@@ -0,0 +1,1 @@\n+hello\n"}},
        {"an edit of several places, one hunk each",
         R"({"subtype":"can_use_tool","tool_name":"MultiEdit","input":{"file_path":"/w/src/x.c","edits":[
             {"old_string":"int a;","new_string":"long a;"},{"old_string":"f();\n","new_string":"f();\ng();\n"}]}})",
         {.id = "req-1",
          .kind = "edit",
          .tool = "MultiEdit",
          .folder = "/w/src",
          .file = "/w/src/x.c",
          .diff = "--- /w/src/x.c\n+++ /w/src/x.c\n@@ -1,1 +1,1 @@\n-int a;\n+long a;\n@@ -1,1 +1,2 @@\n f();\n+g();\n"}},
        {"a question with its options",
         kQuestion,
         {.id = "req-1",
          .kind = "question",
          .tool = "AskUserQuestion",
          .question = "Which colour?",
          .options = {"red", "blue"}}},
        {"several questions, one a line with their options",
         R"({"subtype":"can_use_tool","tool_name":"AskUserQuestion","input":{"questions":[
             {"question":"Which colour?","options":[{"label":"red"},{"label":"blue"}]},{"question":"How many?","options":[]}]}})",
         {.id = "req-1",
          .kind = "question",
          .tool = "AskUserQuestion",
          .question = "Which colour? (red / blue)\nHow many?"}},
        {"any other tool, what it acts on and why it asks",
         R"({"subtype":"can_use_tool","tool_name":"Read","input":{"file_path":"/etc/hostname"},"description":"/etc/hostname",
             "decision_reason":"Path is outside allowed working directories","decision_reason_type":"workingDir"})",
         {.id = "req-1",
          .kind = "tool",
          .tool = "Read",
          .command = "/etc/hostname",
          .reason = "Path is outside allowed working directories"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken by value, since the claudeAsk that asked() returns is a temporary gone at the end
        // of this statement.
        const approvalRequest got = asked(c.request).request;
        EXPECT_EQ(got.id, c.want.id);
        EXPECT_EQ(got.kind, c.want.kind);
        EXPECT_EQ(got.tool, c.want.tool);
        EXPECT_EQ(got.command, c.want.command);
        EXPECT_EQ(got.folder, c.want.folder);
        EXPECT_EQ(got.file, c.want.file);
        EXPECT_EQ(got.diff, c.want.diff);
        EXPECT_EQ(got.reason, c.want.reason);
        EXPECT_EQ(got.question, c.want.question);
        EXPECT_EQ(got.options, c.want.options);
    }
}

TEST(ClaudeControl, OtherRecordsAreNoRequests) {
    // Each record misses in one respect: another subtype, no request_id to answer to, a response
    // instead of a request, another type, and an array that merely contains the right word. None
    // may throw either, since the stream carries all kinds of records.
    for (const char* record : {
             R"({"type":"control_request","request_id":"i1","request":{"subtype":"interrupt"}})",
             R"({"type":"control_request","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{}}})",
             R"({"type":"control_response","response":{"subtype":"success","request_id":"i1","response":{}}})",
             R"({"type":"assistant","message":{}})",
             R"(["control_request"])",
         }) {
        SCOPED_TRACE(record);
        EXPECT_FALSE(readClaudeAsk(parsed(record), "/w"));
        // An empty string stands for "no cancel". The interrupt record has an id of its own, so
        // the id alone must not make a record count as a cancel.
        EXPECT_EQ(readClaudeCancel(parsed(record)), "");
    }
    EXPECT_EQ(readClaudeCancel(parsed(R"({"type":"control_cancel_request","request_id":"req-9"})")), "req-9");
}

TEST(ClaudeControl, AllowAndDenyAnswerTheRequestByItsId) {
    const claudeAsk bash = asked(kBash);
    // A plain allow carries the behavior and nothing else; the suggestions in kBash must not slip
    // into it.
    EXPECT_EQ(response(claudeDecisionLine(bash, {.what = verdict::allow}, permissionMode::ask)),
              parsed(R"({"behavior":"allow"})"));
    EXPECT_EQ(response(claudeDecisionLine(bash, {.what = verdict::deny, .reason = "not now"}, permissionMode::ask)),
              parsed(R"({"behavior":"deny","message":"not now"})"));
    // An empty message would read as a malformed answer to the agent.
    EXPECT_EQ(response(claudeDecisionLine(bash, {.what = verdict::deny}, permissionMode::ask))["message"],
              "the user did not allow this");
}

// "Allow always" would write .claude/settings.local.json into the user's
// folder; held for the session it writes nothing. A suggested mode above the
// session's own is more than the same request again, and is left out.
TEST(ClaudeControl, AllowForTheConversationHoldsTheSuggestionsForTheSessionOnly) {
    const claudeAsk bash = asked(kBash);
    // What should remain of the suggestions in kBash: the rule's destination has changed from
    // localSettings to session, and the directory entry is as it came.
    const Json rules = parsed(R"([
      {"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"touch b.txt"}],"behavior":"allow","destination":"session"},
      {"type":"addDirectories","directories":["/home/me/work"],"destination":"session"}])");
    // The mode goes last because JSON arrays compare in order and kBash lists it last.
    Json withMode = rules;
    withMode.push_back(parsed(R"({"type":"setMode","mode":"acceptEdits","destination":"session"})"));
    const approvalDecision always{.what = verdict::allowForConversation};
    // In ask mode acceptEdits would raise the session's permissions, so only the two other
    // suggestions go back.
    EXPECT_EQ(response(claudeDecisionLine(bash, always, permissionMode::ask)),
              (Json{{"behavior", "allow"}, {"updatedPermissions", rules}}));
    // With edits already allowed, acceptEdits grants nothing beyond the session's own mode, so it
    // is kept.
    EXPECT_EQ(response(claudeDecisionLine(bash, always, permissionMode::edits)),
              (Json{{"behavior", "allow"}, {"updatedPermissions", withMode}}));

    // Nothing left to hold: a plain allow.
    const claudeAsk write = asked(
        R"({"subtype":"can_use_tool","tool_name":"Write","input":{"file_path":"/w/a","content":""},
        "permission_suggestions":[{"type":"setMode","mode":"bypassPermissions","destination":"session"}]})");
    // The only suggestion, bypassPermissions, is dropped even in full auto, and then
    // updatedPermissions is missing altogether instead of being an empty array.
    EXPECT_EQ(response(claudeDecisionLine(write, always, permissionMode::fullAuto)), parsed(R"({"behavior":"allow"})"));
}

TEST(ClaudeControl, AnswersGoBackKeyedByTheirQuestion) {
    const claudeAsk one = asked(kQuestion);
    const Json allowed = response(
        claudeDecisionLine(one, {.what = verdict::allow, .answers = {"red", "blue"}}, permissionMode::ask));
    EXPECT_EQ(allowed["behavior"], "allow");
    // The answers travel inside a changed tool input, so the original questions have to be sent
    // along with them unchanged.
    EXPECT_EQ(allowed["updatedInput"]["questions"], one.input["questions"]);
    // With a single question all the answers belong to it and are joined by a comma and a space:
    // "red" and "blue" become "red, blue".
    EXPECT_EQ(allowed["updatedInput"]["answers"], parsed(R"({"Which colour?":"red, blue"})"));

    const claudeAsk two = asked(R"({"subtype":"can_use_tool","tool_name":"AskUserQuestion","input":{"questions":[
        {"question":"Which colour?","options":[]},{"question":"How many?","options":[]}]}})");
    // With several questions the answers are matched by position, the first to the first question
    // and the second to the second, so their order in the decision matters.
    EXPECT_EQ(response(claudeDecisionLine(two, {.what = verdict::allow, .answers = {"green", "3"}},
                                          permissionMode::ask))["updatedInput"]["answers"],
              parsed(R"({"Which colour?":"green","How many?":"3"})"));
}

TEST(ClaudeControl, PromptAndInterruptLines) {
    // Compared after parsing, so the order of the keys is free. The quotes and the newline in the
    // prompt show that the text is escaped: a raw newline would split the record in two.
    EXPECT_EQ(parsed(claudePromptLine("fix \"it\"\nplease")),
              parsed(R"({"type":"user","session_id":"","parent_tool_use_id":null,
                         "message":{"role":"user","content":[{"type":"text","text":"fix \"it\"\nplease"}]}})"));
    EXPECT_EQ(parsed(claudeInterruptLine("stop-1")),
              parsed(R"({"type":"control_request","request_id":"stop-1","request":{"subtype":"interrupt"}})"));
}

}  // namespace
}  // namespace korvane
