// Conversations from the client's state through the real relay to fake agent
// tools that record how they were started and name their sessions.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mesh_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;

class Conversations : public meshTest {
protected:
    void SetUp() override {
        meshTest::SetUp();
        ASSERT_EQ(std::system(("git -C '" + fromPath(tmp / "work") + "' init -q").c_str()),
                  0);  // codex works in a git repository
        // Each start, the version probe included, appends "<folder>|<arguments>"
        // to its tool's log. The session each names is fixed per tool, as a
        // real one's is for a continued session.
        writeTool(
            bin / "claude",
            "echo \"$(pwd)|$*\" >> \"" + fromPath(tmp / "claude.log") +
                "\"\n"
                "[ \"$1\" = --version ] && { echo 2.0.0; exit 0; }\n"
                "head -n 1 > /dev/null\n"
                "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"claude answer\","
                "\"usage\":{\"input_tokens\":10,\"output_tokens\":3},\"session_id\":\"c1a2-session_01\"}'\n");
        // codex speaks JSON-RPC: its log line names the thread it opened.
        writeTool(
            bin / "codex",
            "log=\"" + fromPath(tmp / "codex.log") +
                "\"\n"
                "[ \"$1\" = --version ] && { echo \"$(pwd)|$*\" >> \"$log\"; echo codex-cli 0.50.0; exit 0; }\n"
                "thread=0199a213-81c0-7800\n"
                "while IFS= read -r line; do\n"
                "  id=$(printf '%s' \"$line\" | sed -n 's/^{\"id\":\\([0-9]*\\).*/\\1/p')\n"
                "  case \"$line\" in\n"
                "  *'\"method\":\"thread/start\"'*) echo \"$(pwd)|$* thread/start\" >> \"$log\"\n"
                "    echo \"{\\\"id\\\":$id,\\\"result\\\":{\\\"thread\\\":{\\\"id\\\":\\\"$thread\\\"}}}\";;\n"
                "  *'\"method\":\"thread/resume\"'*)\n"
                "    thread=$(printf '%s' \"$line\" | sed 's/.*\"threadId\":\"\\([^\"]*\\)\".*/\\1/')\n"
                "    echo \"$(pwd)|$* thread/resume $thread\" >> \"$log\"\n"
                "    echo \"{\\\"id\\\":$id,\\\"result\\\":{\\\"thread\\\":{\\\"id\\\":\\\"$thread\\\"}}}\";;\n"
                "  *'\"method\":\"turn/start\"'*)\n"
                "    echo \"{\\\"id\\\":$id,\\\"result\\\":{\\\"turn\\\":{\\\"id\\\":\\\"t1\\\"}}}\"\n"
                "    echo '{\"method\":\"item/completed\",\"params\":{\"turnId\":\"t1\",\"item\":{\"id\":\"i0\",\"type\":\"agentMessage\",\"text\":\"codex answer\"}}}'\n"
                "    echo '{\"method\":\"thread/tokenUsage/updated\",\"params\":{\"turnId\":\"t1\",\"tokenUsage\":{\"last\":{\"inputTokens\":20,\"outputTokens\":4}}}}'\n"
                "    echo '{\"method\":\"turn/completed\",\"params\":{\"turn\":{\"id\":\"t1\",\"status\":\"completed\"}}}';;\n"
                "  esac\n"
                "done\n");
        writeTool(bin / "agy", "echo \"$(pwd)|$*\" >> \"" + fromPath(tmp / "agy.log") +
                                   "\"\n"
                                   "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\n"
                                   "echo '{\"response\":\"agy answer\",\"status\":\"success\"}'\n");
    }

    // The tool's starts, without (or with) its version probes.
    std::vector<std::string> runsOf(const std::string& tool, bool probesToo = false) {
        std::ifstream in(tmp / (tool + ".log"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            if (probesToo || !l.ends_with("|--version")) lines.push_back(l);
        return lines;
    }

    // A new client program on the same files, as after a restart.
    void restartClient() {
        const auto cfgPath = tmp / "client" / "config.json";
        appConfig cfg;
        ASSERT_TRUE(decodeConfig(test::readFile(cfgPath), cfg));
        client = std::make_shared<state>(stateSetup{fromPath(cfgPath), cfg});
    }

    // A job sent past the client's conversations, as a peer could send it.
    Job sendRaw(const std::string& backend, const std::string& session) {
        auto c = client->snapshot().cfg.Consumer;
        auto sent = c->SubmitJob("raw question", "", backend, false, session);
        EXPECT_FALSE(errorOf(sent)) << errorOf(sent)->message();
        Job last;
        eventually(
            [&] {
                auto j = c->GetJob(jobOf(sent).ID);
                if (!errorOf(j)) last = jobOf(j);
                return !errorOf(j) && (jobOf(j).Status == jobStatus::done || jobOf(j).Status == jobStatus::failed);
            },
            60s);
        return last;
    }
};

// claude's command line for a question that cannot be asked back: it runs read only.
const std::string kClaudeRun =
    "-p --input-format stream-json --output-format stream-json --verbose --permission-prompt-tool stdio "
    "--permission-mode default";

TEST_F(Conversations, FollowUpsContinueTheToolsSessionInTheFirstQuestionsFolderAndAgent) {
    struct toolCase {
        std::string backend, session, resume;
    };
    const toolCase cases[] = {
        {"claude", "c1a2-session_01", kClaudeRun + " --resume=c1a2-session_01"},
        {"codex", "0199a213-81c0-7800", "app-server thread/resume 0199a213-81c0-7800"},
    };
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    const std::string sub = fromPath(std::filesystem::canonical(tmp / "work" / "sub"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        auto [first, id] = askIn("", "start " + c.backend, "sub", c.backend);
        EXPECT_EQ(first.Status, jobStatus::done) << first.Error;
        EXPECT_EQ(first.AnswerSession, c.session);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(client->conversations().find(id)->session, c.session);

        // The follow-up names another folder and agent: the conversation's own win.
        auto [second, sameID] = askIn(id, "now add a test", "", c.backend == "claude" ? "codex" : "claude");
        EXPECT_EQ(sameID, id);
        EXPECT_EQ(second.Status, jobStatus::done) << second.Error;
        EXPECT_EQ(second.Session, c.session);
        EXPECT_EQ(second.Backend, c.backend);

        auto runs = runsOf(c.backend);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0], sub + "|" + (c.backend == "claude" ? kClaudeRun : "app-server thread/start"));
        EXPECT_EQ(runs[1], sub + "|" + c.resume);

        auto kept = client->conversations().find(id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->title, "start " + c.backend);
        EXPECT_EQ(kept->agent, c.backend);
        EXPECT_EQ(kept->folder, "sub");
        ASSERT_EQ(kept->turns.size(), 2u);
        EXPECT_EQ(kept->turns[1].question, "now add a test");
        EXPECT_EQ(kept->turns[1].answer, c.backend + " answer");
        EXPECT_EQ(kept->turns[1].status, jobStatus::done);
    }
    // Both tools' questions count in the history as any other.
    EXPECT_EQ(client->stats().snapshot().first.Sent, 4);
}

TEST_F(Conversations, SessionsTheToolCannotTakeAreRefusedBeforeAnythingStarts) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    const struct {
        std::string backend, session, error;
    } cases[] = {
        {"agy", "s-1", "agy keeps no sessions"},
        {"claude", "x --dangerously-skip-permissions", "refused"},
        {"codex", "../../etc", "refused"},
        {"claude", std::string(129, 'a'), "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend + " " + c.session);
        Job j = sendRaw(c.backend, c.session);
        EXPECT_EQ(j.Status, jobStatus::failed);
        EXPECT_NE(j.Error.find(c.error), std::string::npos) << j.Error;
        EXPECT_TRUE(j.AnswerSession.empty());
    }
    // The hostile ids reached no tool, not even its version probe; agy was
    // looked up (it is the tool that knows it keeps no sessions) and not run.
    EXPECT_TRUE(runsOf("claude", true).empty());
    EXPECT_TRUE(runsOf("codex", true).empty());
    EXPECT_TRUE(runsOf("agy").empty());

    // agy answers without a session, and its follow-up runs afresh.
    auto [first, id] = askIn("", "hello agy", "", "agy");
    EXPECT_EQ(first.Status, jobStatus::done) << first.Error;
    auto [second, same] = askIn(id, "again");
    EXPECT_EQ(second.Status, jobStatus::done) << second.Error;
    EXPECT_TRUE(second.Session.empty());
    EXPECT_EQ(runsOf("agy").size(), 2u);
}

TEST_F(Conversations, TheMockCountsTheTurnsOfItsSession) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    auto [first, id] = askIn("", "one");
    EXPECT_EQ(first.AnswerSession.rfind("mock-", 0), 0u) << first.AnswerSession;
    EXPECT_EQ(first.Output.find("turn"), std::string::npos);
    auto [second, same2] = askIn(id, "two");
    auto [third, same3] = askIn(id, "three");
    EXPECT_EQ(second.Session, first.AnswerSession);
    EXPECT_NE(second.Output.find("(turn 2 of session " + first.AnswerSession + ")"), std::string::npos)
        << second.Output;
    EXPECT_NE(third.Output.find("(turn 3 of session " + first.AnswerSession + ")"), std::string::npos) << third.Output;

    // A new conversation is a new session.
    auto [other, otherID] = askIn("", "elsewhere");
    EXPECT_NE(otherID, id);
    EXPECT_NE(other.AnswerSession, first.AnswerSession);
    auto list = client->conversations().list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].head.id, otherID);  // newest first
    EXPECT_EQ(list[1].turnCount, 3u);
}

TEST_F(Conversations, AFollowUpWaitsForTheAnswerBeforeIt) {
    enrolBoth();  // no provider: the first question stays queued
    auto asked = client->submitAsk("first", "", "");
    ASSERT_TRUE(asked) << asked.error().message();
    auto refused = client->submitAsk("second", "", "", asked->conversation);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), errorKind::conflict);
    // A turn whose job the relay no longer knows ends, and the conversation goes on.
    Job lost;
    lost.ID = "0123456789abcdef0123456789abcdef";
    const std::string stuck = client->conversations().start("lost", "", "", lost).id;
    EXPECT_EQ(client->submitAsk("next", "", "", stuck).error().kind(), errorKind::conflict);
    EXPECT_EQ(client->getJob(lost.ID).error().httpStatus(), 404);
    EXPECT_EQ(client->conversations().find(stuck)->turns[0].error, "the relay no longer knows this job");
    EXPECT_TRUE(client->submitAsk("next", "", "", stuck));

    auto unknown = client->submitAsk("second", "", "", "no-such-conversation");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), errorKind::notFound);
    EXPECT_EQ(client->stats().snapshot().first.Sent, 2);
}

TEST_F(Conversations, SurviveARestartOfTheClientAndADamagedFileIsSetAside) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    auto [first, id] = askIn("", "remember me");
    ASSERT_EQ(first.Status, jobStatus::done);

    restartClient();
    auto kept = client->conversations().find(id);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->turns.size(), 1u);
    EXPECT_EQ(kept->turns[0].answer, first.Output);
    EXPECT_EQ(kept->session, first.AnswerSession);
    auto [second, same] = askIn(id, "and now?");
    EXPECT_EQ(second.Session, first.AnswerSession);
    EXPECT_NE(second.Output.find("turn 2"), std::string::npos) << second.Output;

    const auto file = tmp / "client" / "conversations.json";
    test::writeFile(file, "{\"format\":\"korvane conversations\",\"version\":1,\"conversations\":[{\"id\":7}]}");
    restartClient();
    EXPECT_TRUE(client->conversations().list().empty());
    EXPECT_EQ(countLines(*client, "set aside as"), 1u);
    size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "client"))
        if (fromPath(e.path().filename()).starts_with("conversations.json.broken-")) ++aside;
    EXPECT_EQ(aside, 1u);
}

}  // namespace
}  // namespace korvane
