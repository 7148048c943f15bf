// The codex backend against the real codex app-server (the version tools/deps
// pins) and a scripted model on 127.0.0.1: what the user allows happens,
// what they decline does not, and each permission mode holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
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

// A command the model asks to run outside the sandbox, as codex's model does
// when the sandbox would stop it: in an asking mode this is what asks.
modelToolCall escalated(const std::string& command) {
    return {"exec_command",
            {{"cmd", command}, {"sandbox_permissions", "require_escalated"}, {"justification", "to do what was asked"}},
            ""};
}

modelToolCall addFile(const std::string& name) {
    return {"apply_patch", Json::object(), "*** Begin Patch\n*** Add File: " + name + "\n+hello\n*** End Patch\n"};
}

// A request it gives no decision stays open.
using decider = std::function<std::optional<approvalDecision>(const approvalRequest&)>;

struct turnRun {
    RunOutput out;
    std::string progress;
    std::vector<approvalRequest> asked;
    std::vector<std::string> withdrawn;
};

// One turn; each request is decided the moment it is asked, on the session's
// own thread, as a provider that allows everything itself would.
turnRun runTurn(const realAgentEnv& env, const std::string& prompt, permissionMode mode, const decider& decide,
                const std::string& session = {}, const Context& ctx = Context::background()) {
    codexBackend codex;
    codex.path = env.toolPath();
    decisionBox box;
    turnRun r;
    std::mutex mu;
    turnEvents events{
        .progress = [&](std::string_view l) { r.progress += l; },
        .asked =
            [&](const approvalRequest& req) {
                {
                    std::lock_guard lk(mu);
                    r.asked.push_back(req);
                }
                if (auto d = decide ? decide(req) : std::nullopt) box.put(req.id, *d);
            },
        .withdrawn =
            [&](const std::string& id) {
                std::lock_guard lk(mu);
                r.withdrawn.push_back(id);
            },
    };
    r.out = codex.Run(ctx, {.prompt = prompt, .cwd = env.repo().string(), .session = session, .mode = mode}, events,
                      &box);
    return r;
}

decider always(verdict v) {
    return [v](const approvalRequest&) {
        return std::optional<approvalDecision>({v, v == verdict::deny ? "not now" : "", {}});
    };
}

std::string lastToolOutput(const modelServer& server) {
    auto requests = server.modelRequests();
    if (requests.size() < 2) return {};
    return test::userTexts(requests[1]).back();
}

TEST(CodexSession, WhatTheUserAllowsHappensAndWhatTheyDeclineDoesNot) {
    struct decisionCase {
        const char* name;
        modelToolCall call;
        verdict decision;
        std::string kind, file;
        bool made;
        std::string toolOutput, answer;
    } const cases[] = {
        {"a command allowed", escalated("touch made.txt"), verdict::allow, "command", "made.txt", true,
         "Process exited with code 0", "done"},
        {"a command declined", escalated("touch made.txt"), verdict::deny, "command", "made.txt", false,
         "rejected by user", "done\n\nthe agent was not allowed to: run `touch made.txt`"},
        {"a patch allowed", addFile("hello.txt"), verdict::allow, "edit", "hello.txt", true, "Success", "done"},
        {"a patch declined", addFile("hello.txt"), verdict::deny, "edit", "hello.txt", false, "rejected",
         "done\n\nthe agent was not allowed to: write `hello.txt`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modelServer server(modelServer::wire::responses, {modelTurn::tool(c.call), modelTurn::text("done")});
        realAgentEnv env("codex", server);
        auto r = runTurn(env, "make it", permissionMode::ask, always(c.decision));
        ASSERT_FALSE(r.out.err) << r.out.err->message() << "\n" << r.out.log;
        ASSERT_EQ(r.asked.size(), 1u);
        EXPECT_EQ(r.asked[0].kind, c.kind);
        if (c.kind == "command") {
            EXPECT_EQ(r.asked[0].command, "touch made.txt");
            EXPECT_EQ(r.asked[0].reason, "to do what was asked");
        } else {
            EXPECT_EQ(r.asked[0].file, fs::canonical(env.repo()).string() + "/" + c.file);
            EXPECT_EQ(r.asked[0].diff, "hello\n");
        }
        EXPECT_EQ(fs::exists(env.repo() / c.file), c.made);
        EXPECT_THAT(lastToolOutput(server), testing::HasSubstr(c.toolOutput));
        EXPECT_EQ(r.out.result.Text, c.answer);
        EXPECT_TRUE(r.withdrawn.empty());
    }
}

// "Allow for this conversation" holds for the rest of the session: the same
// command runs again without asking, and a new session asks afresh.
TEST(CodexSession, AllowedForTheSessionTheSameCommandDoesNotAskAgainThere) {
    modelServer server(
        modelServer::wire::responses,
        {modelTurn::tool(escalated("touch again.txt")), modelTurn::tool(escalated("touch again.txt")),
         modelTurn::text("twice"), modelTurn::tool(escalated("touch again.txt")), modelTurn::text("once more")});
    realAgentEnv env("codex", server);
    auto first = runTurn(env, "touch it twice", permissionMode::ask, always(verdict::allowForConversation));
    ASSERT_FALSE(first.out.err) << first.out.err->message();
    EXPECT_EQ(first.asked.size(), 1u);
    EXPECT_EQ(first.out.result.Text, "twice");

    auto fresh = runTurn(env, "and once more", permissionMode::ask, always(verdict::allow));
    ASSERT_FALSE(fresh.out.err) << fresh.out.err->message();
    EXPECT_EQ(fresh.asked.size(), 1u);
    EXPECT_NE(fresh.out.result.Session, first.out.result.Session);
}

// The modes that never ask: read only changes nothing, full auto does it all
// (a command the model runs as it is; asking for more is refused in both).
TEST(CodexSession, ReadOnlyAndFullAutoAskNothing) {
    for (permissionMode mode : {permissionMode::readOnly, permissionMode::fullAuto}) {
        SCOPED_TRACE(std::string(modeName(mode)));
        modelServer server(modelServer::wire::responses,
                           {modelTurn::tool({"exec_command", {{"cmd", "touch made.txt"}}, ""}),
                            modelTurn::tool(addFile("hello.txt")), modelTurn::text("tried")});
        realAgentEnv env("codex", server);
        auto r = runTurn(env, "change things", mode, always(verdict::allow));
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        EXPECT_TRUE(r.asked.empty());
        const bool writes = mode == permissionMode::fullAuto;
        EXPECT_EQ(fs::exists(env.repo() / "made.txt"), writes);
        EXPECT_EQ(fs::exists(env.repo() / "hello.txt"), writes);
        EXPECT_THAT(r.out.result.Text, testing::StartsWith("tried"));
    }
}

// A cancel while a request waits: the request is withdrawn, the turn is
// interrupted, and nothing of codex is left running.
TEST(CodexSession, AnInterruptWithdrawsThePendingRequest) {
    modelServer server(modelServer::wire::responses,
                       {modelTurn::tool(escalated("touch never.txt")), modelTurn::text("x")});
    realAgentEnv env("codex", server);
    auto ctx = Context::background();
    std::atomic<bool> asked = false;
    std::thread canceller([&] {
        for (int i = 0; i < 1500 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ctx.cancel();
    });
    const auto began = std::chrono::steady_clock::now();
    auto r = runTurn(
        env, "touch it", permissionMode::ask,
        [&](const approvalRequest&) -> std::optional<approvalDecision> {
            asked = true;
            return std::nullopt;
        },
        {}, ctx);
    canceller.join();
    ASSERT_TRUE(r.out.err);
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_THAT(r.withdrawn, testing::ElementsAre(r.asked[0].id));
    EXPECT_FALSE(fs::exists(env.repo() / "never.txt"));
    EXPECT_THAT(env.processes(), testing::IsEmpty());
    std::cout << "[ measured ] cancelled turn ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()
              << " ms\n";
}

// A continued thread: the model sees the earlier turn, the counts are this
// turn's alone, and the mode asked for now is the one that holds.
TEST(CodexSession, AResumedThreadContinuesInTheModeAskedForNow) {
    modelServer server(modelServer::wire::responses,
                       {modelTurn::text("noted", 1000, 100), modelTurn::tool(escalated("touch later.txt"), 20, 2),
                        modelTurn::text("made it", 30, 3)});
    realAgentEnv env("codex", server);
    // A prompt that would read as an option on a command line travels as it is.
    const std::string prompt = "- remember \"the number\" 7 --help";
    auto first = runTurn(env, prompt, permissionMode::readOnly, {});
    ASSERT_FALSE(first.out.err) << first.out.err->message();
    auto second = runTurn(env, "now make later.txt", permissionMode::ask, always(verdict::allow),
                          first.out.result.Session);
    ASSERT_FALSE(second.out.err) << second.out.err->message();
    EXPECT_EQ(second.out.result.Session, first.out.result.Session);
    EXPECT_EQ(second.out.result.Text, "made it");
    EXPECT_EQ(second.asked.size(), 1u);
    EXPECT_TRUE(fs::exists(env.repo() / "later.txt"));
    EXPECT_EQ(second.out.result.Used.InputTokens, 50);
    EXPECT_EQ(second.out.result.Used.OutputTokens, 5);
    auto requests = server.modelRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(test::userTexts(requests[1]), testing::Contains(prompt));
}

}  // namespace
}  // namespace korvane
