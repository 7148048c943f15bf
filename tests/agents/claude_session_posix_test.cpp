// claude as a two-way session (the version tools/deps pins, against a
// scripted model on 127.0.0.1): what it asks reaches the user, and what the
// user decides is what happens in the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/backends.hpp"
#include "base/json.hpp"
#include "testlib/real_agents.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::modelServer;
using test::modelToolCall;
using test::modelTurn;
using test::realAgentEnv;
using testing::HasSubstr;

// The requests of one turn as the session reported them, for a test thread
// to wait on and answer.
class requests {
public:
    // Runs on the session's thread while a test thread may be in wait(), so the list changes under
    // the lock and every waiter is woken to check its own count again.
    void add(const approvalRequest& r) {
        std::lock_guard lk(mu_);
        asked_.push_back(r);
        cv_.notify_all();
    }
    // Does not notify, since wait() looks only at the requests asked; tests read the withdrawn ids
    // once the turn is over.
    void withdraw(const std::string& id) {
        std::lock_guard lk(mu_);
        withdrawn_.push_back(id);
    }
    // The first `n` requests, once they are there (60 s at most).
    std::vector<approvalRequest> wait(size_t n) {
        std::unique_lock lk(mu_);
        // The predicate covers a request that arrived before the wait began as well as spurious
        // wakeups. On a timeout the list is returned as it stands, perhaps shorter than n, so
        // callers must check its size; it may also be longer.
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return asked_.size() >= n; });
        return asked_;
    }
    std::vector<approvalRequest> asked() {
        std::lock_guard lk(mu_);
        return asked_;
    }
    std::vector<std::string> withdrawn() {
        std::lock_guard lk(mu_);
        return withdrawn_;
    }

private:
    // Guards both lists. The readers return copies made under it, so a caller can go through them
    // while the session adds more.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<approvalRequest> asked_;
    std::vector<std::string> withdrawn_;
};

// Decides a request on the session's own thread as it is asked, as the
// provider does in full auto; empty: the test decides from its own thread.
using decider = std::function<std::optional<approvalDecision>(const approvalRequest&)>;

struct turnRun {
    RunOutput out;
    std::string progress;
};

// Runs one turn of the claude backend with the prompt "go" and blocks until it ends, so a test
// that answers or cancels by hand has to do it from another thread. An empty session starts a new
// one. The default context limits a stuck turn to 120 seconds.
turnRun runTurn(const realAgentEnv& env, permissionMode mode, requests& seen, decisionBox& box,
                const decider& decide = {}, const std::string& session = {},
                const Context& ctx = Context::withTimeout(std::chrono::seconds(120))) {
    auto b = backendByName("claude");
    if (!b) throw std::runtime_error(b.error().message());
    turnRun r;
    // The callbacks hold references to r, seen, box and decide, which all outlive the call to Run
    // below.
    const turnEvents events{
        .progress = [&](std::string_view l) { r.progress += l; },
        .asked =
            [&](const approvalRequest& req) {
                // Recorded before any decision is made, so seen lists a request whether it is
                // decided here, from another thread or not at all.
                seen.add(req);
                if (!decide) return;
                // A decider may also return nothing, which leaves the request open. The decision
                // is filed under the request's id, which is how the session matches it.
                if (auto d = decide(req)) box.put(req.id, *d);
            },
        .withdrawn = [&](const std::string& id) { seen.withdraw(id); },
    };
    r.out = (*b)->Run(ctx, {.prompt = "go", .cwd = env.repo().string(), .session = session, .mode = mode}, events, &box);
    return r;
}

decider always(verdict v, std::string reason = {}) {
    // Captures by copy, because the returned decider is used after v and reason, both parameters
    // of this function, are gone.
    return [=](const approvalRequest&) { return approvalDecision{.what = v, .reason = reason}; };
}

modelToolCall writeCall(const fs::path& file, const std::string& content) {
    return {"Write", {{"file_path", file.string()}, {"content", content}}, ""};
}

TEST(ClaudeSession, AnEditIsWrittenOnlyWhenAllowed) {
    struct editCase {
        const char* name;
        permissionMode mode;
        approvalDecision decision;
        bool written;
        std::string answer;
    };
    const editCase cases[] = {
        {"allowed", permissionMode::ask, {.what = verdict::allow}, true, "done"},
        {"denied",
         permissionMode::ask,
         {.what = verdict::deny, .reason = "not in this folder"},
         false,
         "done\n\nthe agent was not allowed to: write `a.txt`"},
        // The provider allows every request itself.
        {"full auto", permissionMode::fullAuto, {.what = verdict::allow}, true, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir scratch;
        // Starts with an empty script: the environment needs the server, and the scripted call
        // needs a path inside the environment's repo, so the turns can only be added once both
        // exist.
        modelServer server(modelServer::wire::anthropic, {});
        realAgentEnv env("claude", server);
        const fs::path file = env.repo() / "a.txt";
        server.add({modelTurn::tool(writeCall(file, "hello\n")), modelTurn::text("done")});
        requests seen;
        decisionBox box;
        // The decider answers in all three cases, full auto included, because the backend still
        // reports the request there and waits for a decision.
        const auto r = runTurn(env, c.mode, seen, box, [&](const approvalRequest&) { return c.decision; });
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        ASSERT_EQ(seen.asked().size(), 1u);
        const approvalRequest asked = seen.asked()[0];
        EXPECT_EQ(asked.kind, "edit");
        EXPECT_EQ(asked.file, file.string());
        EXPECT_EQ(asked.diff, "--- " + file.string() + "\n+++ " + file.string() + "\n@@ -0,0 +1,1 @@\n+hello\n");
        EXPECT_EQ(fs::exists(file), c.written);
        // A denied run still ends with the model's "done", but with the list of what was refused
        // after it, so the "denied" case looks for the longer text.
        EXPECT_THAT(r.out.result.Text, HasSubstr(c.answer));
        EXPECT_FALSE(r.out.result.Session.empty());
        if (c.decision.what == verdict::deny) {
            // The second request to the model carries the tool's result. The user's reason must
            // arrive there word for word, so that the model knows why the write failed.
            auto requests = server.modelRequests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(test::userTexts(requests[1]).back(), "tool_result: not in this folder");
        }
        // A request that was decided must not be reported as withdrawn as well.
        EXPECT_TRUE(seen.withdrawn().empty());
    }
}

// Held by the tool for the rest of its session, never in the user's folder.
TEST(ClaudeSession, AllowForTheConversationStopsTheSameCommandAskingInThatSessionOnly) {
    const modelToolCall touch{"Bash", {{"command", "touch b.txt"}}, ""};
    // The first run takes three replies, two touches and the text "twice"; the second run takes
    // the other two from the same server. An additional model call in the first run would shift
    // the script and show up in the texts.
    modelServer server(modelServer::wire::anthropic,
                       {modelTurn::tool(touch), modelTurn::tool(touch), modelTurn::text("twice"),
                        modelTurn::tool(touch), modelTurn::text("again")});
    realAgentEnv env("claude", server);
    requests first;
    decisionBox box;
    auto r = runTurn(env, permissionMode::ask, first, box, always(verdict::allowForConversation));
    ASSERT_FALSE(r.out.err) << r.out.err->message();
    EXPECT_EQ(r.out.result.Text, "twice");
    // Two identical commands but one request: the second ran on the permission held from the
    // first.
    ASSERT_EQ(first.asked().size(), 1u);
    EXPECT_EQ(first.asked()[0].kind, "command");
    EXPECT_EQ(first.asked()[0].command, "touch b.txt");
    EXPECT_EQ(first.asked()[0].folder, env.repo().string());
    EXPECT_TRUE(fs::exists(env.repo() / "b.txt"));
    EXPECT_FALSE(fs::exists(env.repo() / ".claude"));

    requests other;
    decisionBox otherBox;
    // No session id is passed on, so this is a new conversation, and the same command has to ask
    // again even though the folder is the same.
    r = runTurn(env, permissionMode::ask, other, otherBox, always(verdict::allow));
    ASSERT_FALSE(r.out.err) << r.out.err->message();
    EXPECT_EQ(r.out.result.Text, "again");
    EXPECT_EQ(other.asked().size(), 1u);
}

TEST(ClaudeSession, ReadOnlyAsksNothingAndChangesNothing) {
    modelServer server(modelServer::wire::anthropic, {});
    realAgentEnv env("claude", server);
    server.add({modelTurn::tool(writeCall(env.repo() / "hello.txt", "hello")),
                modelTurn::tool({"Bash", {{"command", "touch made.txt"}}, ""}), modelTurn::text("done")});
    requests seen;
    decisionBox box;
    // The decider would allow anything it is asked, so the missing files below show that read-only
    // refuses by itself and not for want of an answer.
    const auto r = runTurn(env, permissionMode::readOnly, seen, box, always(verdict::allow));
    ASSERT_FALSE(r.out.err) << r.out.err->message();
    EXPECT_TRUE(seen.asked().empty());
    EXPECT_FALSE(fs::exists(env.repo() / "hello.txt"));
    EXPECT_FALSE(fs::exists(env.repo() / "made.txt"));
    // Refusals are listed in the order they happened, although no request was ever shown to the
    // user.
    EXPECT_EQ(r.out.result.Text, "done\n\nthe agent was not allowed to: write `hello.txt`, run `touch made.txt`");
}

// The interrupt takes the open request back and the tool ends its turn
// itself: the session's transcript records the interrupt.
TEST(ClaudeSession, AnInterruptWithdrawsThePendingRequestAndEndsTheTurn) {
    modelServer server(modelServer::wire::anthropic, {});
    realAgentEnv env("claude", server);
    server.add({modelTurn::tool(writeCall(env.repo() / "a.txt", "hello\n")), modelTurn::text("never")});
    requests seen;
    decisionBox box;
    auto ctx = Context::background();
    // Runs beside the turn because runTurn blocks. It cancels only once a request is open, as the
    // test is about a pending request and not about a turn cut off before it asked.
    std::thread canceller([&] {
        if (!seen.wait(1).empty()) ctx.cancel();
    });
    // No decider is given, so nothing answers the request and only the cancel can end the turn.
    const auto r = runTurn(env, permissionMode::ask, seen, box, {}, {}, ctx);
    // Joined before the checks, since an ASSERT that fails returns at once and destroying a thread
    // that is still joinable ends the program.
    canceller.join();
    ASSERT_TRUE(r.out.err);
    EXPECT_THAT(r.out.err->message(), HasSubstr("context canceled"));
    ASSERT_EQ(seen.asked().size(), 1u);
    EXPECT_EQ(seen.withdrawn(), std::vector<std::string>{seen.asked()[0].id});
    EXPECT_FALSE(fs::exists(env.repo() / "a.txt"));
    EXPECT_THAT(env.processes(), testing::IsEmpty());
    // The session id has to survive the cancel: it names the transcript file looked for below, and
    // an empty one would match nothing useful.
    ASSERT_FALSE(r.out.result.Session.empty());
    std::string transcript;
    for (const auto& e : fs::recursive_directory_iterator(env.home() / "home" / ".claude" / "projects"))
        if (e.path().filename() == r.out.result.Session + ".jsonl") transcript = test::readFile(e.path());
    EXPECT_THAT(transcript, HasSubstr("[Request interrupted by user for tool use]"));
    // One model request means the tool stopped by itself after the interrupt and did not go on to
    // fetch the scripted "never".
    EXPECT_EQ(server.modelRequests().size(), 1u);
}

// Reads outside the folder run at once, so both wait together; the second is
// answered first.
TEST(ClaudeSession, TwoRequestsAtOnceAreAnsweredOneByOne) {
    modelServer server(modelServer::wire::anthropic, {});
    realAgentEnv env("claude", server);
    const fs::path one = env.home() / "outside-1.txt", two = env.home() / "outside-2.txt";
    test::writeFile(one, "first secret\n");
    test::writeFile(two, "second secret\n");
    // Both reads are in one model turn, which is what makes them open at the same time; in two
    // turns the second would wait for the first to be answered.
    server.add(
        {modelTurn::tools({{"Read", {{"file_path", one.string()}}, ""}, {"Read", {{"file_path", two.string()}}, ""}}),
         modelTurn::text("read")});
    requests seen;
    decisionBox box;
    // Waits for both requests before answering either, then answers in reverse and with different
    // verdicts. Decisions matched by order instead of by id would let the first file through and
    // refuse the second.
    std::thread answerer([&] {
        const auto both = seen.wait(2);
        if (both.size() < 2) return;
        box.put(both[1].id, {.what = verdict::allow});
        box.put(both[0].id, {.what = verdict::deny, .reason = "not that one"});
    });
    const auto r = runTurn(env, permissionMode::ask, seen, box);
    answerer.join();
    ASSERT_FALSE(r.out.err) << r.out.err->message();
    const auto asked = seen.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, "tool");
    EXPECT_EQ(asked[0].command, one.string());
    EXPECT_EQ(asked[1].command, two.string());
    auto requests = server.modelRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Checked with Contains because the order of the two results is not part of the promise, only
    // that the denied file's content never reaches the model and the allowed one's does.
    const auto texts = test::userTexts(requests[1]);
    EXPECT_THAT(texts, testing::Contains("tool_result: not that one"));
    EXPECT_THAT(texts, testing::Contains(HasSubstr("second secret")));
    EXPECT_THAT(texts, testing::Not(testing::Contains(HasSubstr("first secret"))));
}

TEST(ClaudeSession, TheAgentsQuestionIsAnsweredWithTheUsersChoice) {
    const Json question = Json::parse(R"({"questions":[{"question":"Which colour?","header":"Colour","multiSelect":false,
        "options":[{"label":"red","description":"warm"},{"label":"blue","description":"cold"}]}]})");
    modelServer server(modelServer::wire::anthropic,
                       {modelTurn::tool({"AskUserQuestion", question, ""}), modelTurn::text("blue it is")});
    realAgentEnv env("claude", server);
    requests seen;
    decisionBox box;
    const auto r = runTurn(env, permissionMode::ask, seen, box, [](const approvalRequest&) {
        return approvalDecision{.what = verdict::allow, .answers = {"blue"}};
    });
    ASSERT_FALSE(r.out.err) << r.out.err->message();
    ASSERT_EQ(seen.asked().size(), 1u);
    EXPECT_EQ(seen.asked()[0].kind, "question");
    EXPECT_EQ(seen.asked()[0].question, "Which colour?");
    EXPECT_EQ(seen.asked()[0].options, (std::vector<std::string>{"red", "blue"}));
    EXPECT_EQ(r.out.result.Text, "blue it is");
    auto requests = server.modelRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The agent itself words the tool result from the answers it gets back, so the quoted pair
    // shows that the answer was taken as belonging to that question.
    EXPECT_THAT(test::userTexts(requests[1]).back(), HasSubstr("\"Which colour?\"=\"blue\""));
}

// A request carries the whole new content, and the result every denied one:
// both are read whole, so the change can be shown and the turn ends.
TEST(ClaudeSession, AChangeLargerThanAnAnswerIsStillShownAndTheTurnEnds) {
    // 400 KiB without a newline, so the content is also a single very long line once it is in a
    // record.
    const std::string big(400 * 1024, 'x');
    for (const verdict v : {verdict::allow, verdict::deny}) {
        SCOPED_TRACE(verdictName(v));
        modelServer server(modelServer::wire::anthropic, {});
        realAgentEnv env("claude", server);
        server.add({modelTurn::tool(writeCall(env.repo() / "big.txt", big)), modelTurn::text("over")});
        requests seen;
        decisionBox box;
        const auto r = runTurn(env, permissionMode::ask, seen, box, always(v), {},
                               Context::withTimeout(std::chrono::seconds(60)));
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        ASSERT_EQ(seen.asked().size(), 1u);
        // Looks for the start of the added line, a plus sign and 1000 characters, and leaves open
        // how much of the rest the diff keeps.
        EXPECT_THAT(seen.asked()[0].diff, HasSubstr("+" + std::string(1000, 'x')));
        EXPECT_EQ(fs::exists(env.repo() / "big.txt"), v == verdict::allow);
        EXPECT_THAT(r.out.result.Text, HasSubstr("over"));
    }
}

}  // namespace
}  // namespace korvane
