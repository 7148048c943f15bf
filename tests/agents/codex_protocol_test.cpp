// A codex app-server turn read from recorded lines: what korvane writes in
// answer, the progress, the requests and the result it makes of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/codex_protocol.hpp"
#include "agents/codex_requests.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

// Thread and turn have different ids, so a test notices when one is sent in place of the other.
constexpr const char* kThread = "01a28ff6-c4ca-7bf3-8328-114d5ed90fe9";
constexpr const char* kTurn = "01a28ff6-c516-7862-a3e4-c31b03d08c41";

// One turn driven by hand: every line written is kept parsed, every event noted.
struct turn {
    std::vector<Json> written;
    std::vector<approvalRequest> asked;
    std::vector<std::string> withdrawn;
    std::string progress;
    // Declared last on purpose: the members its callbacks write to are built before it and
    // destroyed after it.
    codexProtocol protocol;

    // The callbacks capture this, so a turn must stay where it was built; copying or moving it
    // would leave them pointing at the old object.
    explicit turn(std::string thread = {}, permissionMode mode = permissionMode::ask)
        : protocol("make it so", "/work/repo", std::move(thread), mode,
                   turnEvents{.progress = {},
                              .asked = [this](const approvalRequest& r) { asked.push_back(r); },
                              .withdrawn = [this](const std::string& id) { withdrawn.push_back(id); }},
                   [this](std::string line) {
                       // One write may carry several records, but it must end on a record
                       // boundary. The loop relies on that, as it would silently skip a tail
                       // without a newline.
                       ASSERT_TRUE(line.ends_with("\n"));
                       size_t start = 0;
                       for (size_t nl; (nl = line.find('\n', start)) != std::string::npos; start = nl + 1)
                           written.push_back(*parseJSONStrict(std::string_view(line).substr(start, nl - start)));
                   }) {}

    // Whatever text a line yields is appended, so progress holds the output of the whole turn in
    // order.
    void read(std::string_view line) { progress += protocol.line(line, true); }
    void read(const Json& message) { read(std::string_view(jsonCompact(message))); }
    // Through the handshake to a running turn.
    void started() {
        // The answers carry ids 1, 2 and 3 because korvane numbers its own requests in the order
        // it sends them: initialize, opening the thread, starting the turn. The third answer names
        // the turn, which an interrupt needs.
        protocol.start("1.2.3");
        read(Json{{"id", 1}, {"result", {{"userAgent", "x"}}}});
        read(Json{{"id", 2}, {"result", {{"thread", {{"id", kThread}}}}}});
        read(Json{{"id", 3}, {"result", {{"turn", {{"id", kTurn}, {"status", "inProgress"}}}}}});
    }
    void notify(const std::string& method, Json params) {
        params["threadId"] = kThread;
        // A caller may name another turn; usage does so to send counts that belong to an earlier
        // one.
        if (!params.contains("turnId")) params["turnId"] = kTurn;
        read(Json{{"method", method}, {"params", std::move(params)}});
    }
    void item(const std::string& event, Json item) { notify(event, {{"item", std::move(item)}}); }
    // A request from codex, which picks its own ids. They may equal the ids 1 to 3 korvane has
    // used itself; having a method is what sets a request apart from an answer.
    void ask(int id, const std::string& method, Json params) {
        params["threadId"] = kThread;
        params["turnId"] = kTurn;
        read(Json{{"id", id}, {"method", method}, {"params", std::move(params)}});
    }
    // Sends the same numbers as last and total, so a test states what one update adds, not a
    // running sum.
    void usage(const std::string& turnID, int64_t in, int64_t out) {
        Json last = {{"inputTokens", in},
                     {"cachedInputTokens", 0},
                     {"outputTokens", out},
                     {"reasoningOutputTokens", 0},
                     {"totalTokens", in + out}};
        notify("thread/tokenUsage/updated", {{"turnId", turnID}, {"tokenUsage", {{"last", last}, {"total", last}}}});
    }
    // Without an error the field is still sent, as a JSON null, and that must not be read as a
    // failure.
    void completed(const std::string& status, Json error = nullptr) {
        notify("turn/completed",
               {{"turn", {{"id", kTurn}, {"status", status}, {"items", Json::array()}, {"error", error}}}});
    }
};

TEST(CodexProtocol, TheHandshakeOpensTheThreadInTheModeAskedForThenStartsTheTurn) {
    struct modeCase {
        // The ask mode shares the read-only sandbox with readOnly and differs only in its policy:
        // on-request lets the agent ask to go beyond the sandbox, while never leaves it no way to.
        permissionMode mode;
        std::string sandbox, policy;
    } const cases[] = {
        {permissionMode::readOnly, "read-only", "never"},
        {permissionMode::ask, "read-only", "on-request"},
        {permissionMode::edits, "workspace-write", "on-request"},
        {permissionMode::fullAuto, "danger-full-access", "never"},
    };
    for (const auto& c : cases) {
        // An empty id opens a new thread, a given one resumes that thread; both must carry the
        // same mode settings.
        for (std::string thread : {"", kThread}) {
            SCOPED_TRACE(std::string(modeName(c.mode)) + " " + thread);
            turn t(thread, c.mode);
            t.protocol.start("1.2.3");
            // All three records are written by start itself, before any answer has been read.
            ASSERT_EQ(t.written.size(), 3u);
            EXPECT_EQ(t.written[0]["method"], "initialize");
            EXPECT_EQ(t.written[0]["params"]["clientInfo"]["version"], "1.2.3");
            EXPECT_EQ(t.written[1], (Json{{"method", "initialized"}}));
            const Json& open = t.written[2];
            EXPECT_EQ(open["method"], thread.empty() ? "thread/start" : "thread/resume");
            EXPECT_EQ(open["params"]["cwd"], "/work/repo");
            EXPECT_EQ(open["params"]["sandbox"], c.sandbox);
            EXPECT_EQ(open["params"]["approvalPolicy"], c.policy);
            EXPECT_EQ(open["params"]["approvalsReviewer"], "user");
            EXPECT_FALSE(open["params"].contains("model"));
            EXPECT_EQ(open["params"].contains("threadId"), !thread.empty());

            // The reply uses the id of the request that opened the thread, and only this reply
            // releases turn/start, since that needs the thread's id.
            t.read(Json{{"id", open["id"]}, {"result", {{"thread", {{"id", kThread}}}}}});
            ASSERT_EQ(t.written.size(), 4u);
            EXPECT_EQ(t.written[3]["method"], "turn/start");
            EXPECT_EQ(t.written[3]["params"]["threadId"], kThread);
            EXPECT_EQ(t.written[3]["params"]["input"][0]["text"], "make it so");
            EXPECT_EQ(t.protocol.thread(), kThread);
        }
    }
}

TEST(CodexProtocol, ATurnBecomesReadableLinesTheLastMessageAndItsOwnCounts) {
    turn t(kThread);
    t.protocol.start("1.2.3");
    // The answer to initialize is left out here: the turn goes ahead on the thread's answer alone.
    t.read(Json{{"id", 2}, {"result", {{"thread", {{"id", kThread}}}}}});
    t.usage("an-earlier-turn", 9000, 900);  // the resumed thread's counts so far
    t.read(Json{{"id", 3}, {"result", {{"turn", {{"id", kTurn}, {"status", "inProgress"}}}}}});
    // Lines that are not JSON and notifications of no interest pass without any progress, unlike
    // the plain lines codexEvents shows.
    t.read(std::string_view("not json at all"));
    t.read(std::string_view(R"({"method":"account/rateLimits/updated","params":{}})"));
    // The same foreign counts again, now that the turn is named: they must be left out both before
    // and after its id is known.
    t.usage("an-earlier-turn", 9000, 900);
    t.item("item/completed",
           {{"id", "r1"}, {"type", "reasoning"}, {"summary", {"**Looking at the test**\n\nIt fails"}}});
    Json command = {{"id", "c1"},
                    {"type", "commandExecution"},
                    {"command", "/bin/bash -lc 'npm test'"},
                    {"status", "inProgress"}};
    t.item("item/started", command);
    // A failed command adds neither a second progress line nor an entry in the denied list, which
    // is for declined items.
    command["status"] = "failed";
    t.item("item/completed", command);
    t.notify(
        "turn/plan/updated",
        {{"plan", {{{"step", "fix the typo"}, {"status", "completed"}}, {{"step", "rerun"}, {"status", "pending"}}}}});
    // An unchanged plan is not printed twice.
    t.notify(
        "turn/plan/updated",
        {{"plan", {{{"step", "fix the typo"}, {"status", "completed"}}, {{"step", "rerun"}, {"status", "pending"}}}}});
    t.item("item/started", {{"id", "f1"},
                            {"type", "fileChange"},
                            {"status", "inProgress"},
                            {"changes", {{{"path", "src/app.ts"}, {"kind", {{"type", "update"}}}, {"diff", "@@"}}}}});
    // A message is shown when it completes, so this empty start prints nothing.
    t.item("item/started", {{"id", "m1"}, {"type", "agentMessage"}, {"text", ""}});
    t.item("item/completed", {{"id", "m1"}, {"type", "agentMessage"}, {"text", "Fixed the typo.\n"}});
    t.usage(kTurn, 100, 10);
    // With willRetry true the error is only a notice, marked "!", and the turn goes on without a
    // failure.
    t.notify("error", {{"error", {{"message", "reconnecting"}}}, {"willRetry", true}});
    t.item("item/completed", {{"id", "m2"}, {"type", "agentMessage"}, {"text", "All tests pass now."}});
    t.usage(kTurn, 200, 20);
    // The last message does not end the turn; turn/completed does.
    EXPECT_FALSE(t.protocol.finished());
    t.completed("completed");

    EXPECT_EQ(t.progress,
              "\xC2\xB7 Looking at the test\n"
              "\xE2\x96\xB6 npm test\n"
              "\xE2\x80\xA2 todo 1/2: rerun\n"
              "\xE2\x9C\x8E update src/app.ts\n"
              "Fixed the typo.\n"
              "! reconnecting\n"
              "All tests pass now.\n");
    EXPECT_TRUE(t.protocol.finished());
    const codexTurnResult& r = t.protocol.result();
    EXPECT_EQ(r.status, "completed");
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.result.Text, "All tests pass now.");
    EXPECT_TRUE(r.usage);
    // Only this turn's updates are added up: 100 + 200 = 300 in and 10 + 20 = 30 out, with both
    // 9000s ignored.
    EXPECT_EQ(r.result.Used.InputTokens, 300);
    EXPECT_EQ(r.result.Used.OutputTokens, 30);
    EXPECT_TRUE(r.denied.empty());
}

TEST(CodexProtocol, RequestsReachTheUserAndDecisionsGoBackByTheirID) {
    turn t;
    t.started();
    // Id 0 is a valid id and must not be mistaken for a missing one.
    t.ask(0, "item/commandExecution/requestApproval",
          {{"itemId", "c1"},
           {"command", "/bin/bash -lc 'touch made.txt'"},
           {"cwd", "/work/repo/sub"},
           {"reason", "to make the file"}});
    // The approval request for an edit carries just the item id. File and diff come from this
    // event, so it has to arrive first and be remembered under "f1".
    t.item("item/started",
           {{"id", "f1"},
            {"type", "fileChange"},
            {"status", "inProgress"},
            {"changes", {{{"path", "/work/repo/hello.txt"}, {"kind", {{"type", "add"}}}, {"diff", "hello\n"}}}}});
    t.ask(1, "item/fileChange/requestApproval", {{"itemId", "f1"}, {"reason", nullptr}});
    t.ask(2, "item/tool/requestUserInput",
          {{"itemId", "q1"},
           {"isBlocking", true},
           {"questions",
            {{{"id", "which"},
              {"header", "Pick"},
              {"question", "Which file?"},
              {"options", {{{"label", "a.txt"}, {"description", ""}}, {{"label", "b.txt"}, {"description", ""}}}}}}}});
    t.ask(3, "item/tool/call", {{"tool", "anything"}});
    // Ids may be strings too, and this request names no thread, turn or item.
    t.read(Json{{"id", "s-4"}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"command", "ls"}}}});

    // Five requests were made, but item/tool/call is not one the user can decide, so it never
    // reaches asked.
    ASSERT_EQ(t.asked.size(), 4u);
    const approvalRequest& command = t.asked[0];
    EXPECT_EQ(command.id, "0");
    EXPECT_EQ(command.kind, "command");
    EXPECT_EQ(command.command, "touch made.txt");
    EXPECT_EQ(command.folder, "/work/repo/sub");
    EXPECT_EQ(command.reason, "to make the file");
    const approvalRequest& edit = t.asked[1];
    EXPECT_EQ(edit.kind, "edit");
    EXPECT_EQ(edit.file, "/work/repo/hello.txt");
    EXPECT_EQ(edit.diff, "hello\n");
    // The edit request gave no folder, so the turn's own working folder stands in.
    EXPECT_EQ(edit.folder, "/work/repo");
    const approvalRequest& question = t.asked[2];
    EXPECT_EQ(question.kind, "question");
    EXPECT_EQ(question.question, "Which file?");
    EXPECT_THAT(question.options, testing::ElementsAre("a.txt", "b.txt"));
    EXPECT_EQ(t.asked[3].id, "s-4");

    // The request korvane cannot answer is refused at once, so codex does not wait.
    const Json& refusal = t.written.back();
    EXPECT_EQ(refusal["id"], 3);
    EXPECT_TRUE(refusal.contains("error"));

    // Earlier writes include the handshake and the refusal, so the answers are counted from here.
    const size_t before = t.written.size();
    EXPECT_TRUE(t.protocol.decide("0", {verdict::allow, "", {}}));
    EXPECT_TRUE(t.protocol.decide("1", {verdict::deny, "not that file", {}}));
    // A question is answered by the chosen labels, which go back under the question's own id,
    // "which".
    EXPECT_TRUE(t.protocol.decide("2", {verdict::allow, "", {"b.txt"}}));
    EXPECT_TRUE(t.protocol.decide("s-4", {verdict::allowForConversation, "", {}}));
    EXPECT_FALSE(t.protocol.decide("0", {verdict::allow, "", {}})) << "settled already";
    EXPECT_FALSE(t.protocol.decide("9", {verdict::allow, "", {}})) << "never asked";
    ASSERT_EQ(t.written.size(), before + 4);
    // Decisions are made by text id, yet the reply repeats the id in the type codex used: the
    // number 0 here, the string "s-4" below.
    EXPECT_EQ(t.written[before], (Json{{"id", 0}, {"result", {{"decision", "accept"}}}}));
    // The reason given with the denial, "not that file", is not part of the reply.
    EXPECT_EQ(t.written[before + 1], (Json{{"id", 1}, {"result", {{"decision", "decline"}}}}));
    EXPECT_EQ(t.written[before + 2],
              (Json{{"id", 2}, {"result", {{"answers", {{"which", {{"answers", {"b.txt"}}}}}}}}}));
    EXPECT_EQ(t.written[before + 3], (Json{{"id", "s-4"}, {"result", {{"decision", "acceptForSession"}}}}));

    // Settled ones codex confirms are no withdrawal; one it settles itself is.
    t.notify("serverRequest/resolved", {{"requestId", 0}});
    t.ask(5, "item/commandExecution/requestApproval", {{"itemId", "c2"}, {"command", "rm x"}});
    t.notify("serverRequest/resolved", {{"requestId", 5}});
    EXPECT_THAT(t.withdrawn, testing::ElementsAre("5"));
    // Once codex has settled a request itself, a late decision is turned down.
    EXPECT_FALSE(t.protocol.decide("5", {verdict::allow, "", {}}));

    // What was denied is read from items that end as declined. Request 5 got no decision from the
    // user, but its command is still listed, without its shell.
    Json declined = {{"id", "c2"},
                     {"type", "commandExecution"},
                     {"command", "/bin/bash -lc 'rm x'"},
                     {"status", "declined"}};
    t.item("item/completed", declined);
    t.item("item/completed",
           {{"id", "f1"},
            {"type", "fileChange"},
            {"status", "declined"},
            {"changes", {{{"path", "/work/repo/hello.txt"}, {"kind", {{"type", "add"}}}, {"diff", "hello\n"}}}}});
    // Exactly one entry for each declined item: denying the edit through decide did not add
    // another.
    EXPECT_THAT(t.protocol.result().denied,
                testing::ElementsAre(deniedUse{"run", "rm x"}, deniedUse{"write", "/work/repo/hello.txt"}));
}

TEST(CodexProtocol, AnInterruptWithdrawsWhatIsOpenAndEndsTheTurnWithoutAFailure) {
    turn t;
    t.started();
    t.ask(0, "item/commandExecution/requestApproval", {{"itemId", "c1"}, {"command", "make"}});
    // The open request is withdrawn right away, without waiting for codex to confirm the
    // interrupt.
    t.protocol.interrupt();
    EXPECT_EQ(t.written.back()["method"], "turn/interrupt");
    EXPECT_EQ(t.written.back()["params"], (Json{{"threadId", kThread}, {"turnId", kTurn}}));
    EXPECT_THAT(t.withdrawn, testing::ElementsAre("0"));
    t.notify("serverRequest/resolved", {{"requestId", 0}});
    EXPECT_THAT(t.withdrawn, testing::ElementsAre("0")) << "withdrawn once";
    // An interrupted turn ends with its own status and no failure, so a caller can tell it from a
    // failed one.
    t.completed("interrupted");
    EXPECT_TRUE(t.protocol.finished());
    EXPECT_EQ(t.protocol.result().status, "interrupted");
    EXPECT_FALSE(t.protocol.result().failure);

    // Before codex has named the turn the interrupt waits for its name.
    turn early;
    early.protocol.start("1");
    early.read(Json{{"id", 2}, {"result", {{"thread", {{"id", kThread}}}}}});
    early.protocol.interrupt();
    // The last record is still turn/start: turn/interrupt has to name the turn, and its id comes
    // only with the next answer.
    EXPECT_EQ(early.written.back()["method"], "turn/start");
    early.read(Json{{"id", 3}, {"result", {{"turn", {{"id", kTurn}}}}}});
    EXPECT_EQ(early.written.back()["method"], "turn/interrupt");

    // Before the thread is open no turn is started at all.
    turn earlier;
    earlier.protocol.start("1");
    earlier.protocol.interrupt();
    // The thread's answer would normally release turn/start. After an interrupt it ends the turn
    // instead, with no turn/completed from codex.
    earlier.read(Json{{"id", 2}, {"result", {{"thread", {{"id", kThread}}}}}});
    EXPECT_TRUE(earlier.protocol.finished());
    EXPECT_EQ(earlier.written.back()["method"], "thread/start");
    EXPECT_EQ(earlier.protocol.result().status, "interrupted");
}

TEST(CodexProtocol, FailuresAreTheServersOwnWords) {
    struct failureCase {
        const char* name;
        // Plays the whole exchange on a fresh turn, including the start, because the cases fail at
        // different stages.
        std::function<void(turn&)> happen;
        std::string failure, progress;
    } const cases[] = {
        {"an unknown thread",
         [](turn& t) {
             // Id 2 is the request that opened the thread. An error in answer to it finishes the
             // turn, as none can start without a thread.
             t.protocol.start("1");
             t.read(std::string_view(
                 R"({"id":2,"error":{"code":-32600,"message":"no rollout found for thread id abc"}})"));
         },
         "no rollout found for thread id abc", "\xE2\x9C\x97 no rollout found for thread id abc\n"},
        {"an error notification, then the failed turn with the same words",
         [](turn& t) {
             t.started();
             // With willRetry false the error is the failure itself. The failed turn then repeats
             // the same words, and progress must show them once.
             t.notify("error", {{"error", {{"message", "401 Unauthorized: bad key"}}}, {"willRetry", false}});
             t.completed("failed", {{"message", "401 Unauthorized: bad key"}});
         },
         "401 Unauthorized: bad key", "\xE2\x9C\x97 401 Unauthorized: bad key\n"},
        {"a failed turn alone",
         [](turn& t) {
             t.started();
             t.completed("failed", {{"message", "stream disconnected"}});
         },
         "stream disconnected", "\xE2\x9C\x97 stream disconnected\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        turn t(kThread);
        c.happen(t);
        // Holds for the unknown thread as well, where no turn/completed ever arrives.
        EXPECT_TRUE(t.protocol.finished());
        EXPECT_EQ(t.protocol.result().failure, c.failure);
        EXPECT_EQ(t.progress, c.progress);
    }
}

}  // namespace
}  // namespace korvane
