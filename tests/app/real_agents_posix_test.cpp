// The backends against the real claude and codex (the versions tools/deps
// pins), each running its whole agent loop against a scripted model on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "app/backends.hpp"
#include "app/detect.hpp"
#include "base/json.hpp"
#include "testlib/real_agents.hpp"

namespace korvane {
namespace {

using test::modelServer;
using test::modelTurn;
using test::realAgentEnv;
using wire = modelServer::wire;

struct ran {
    RunOutput out;
    std::string progress;
};

ran ask(const std::string& tool, const std::string& prompt, const std::string& cwd, const std::string& session = {}) {
    auto b = backendByName(tool);
    if (!b) throw std::runtime_error(b.error().message());
    ran r;
    r.out = (*b)->Run(Context::background(), prompt, cwd, [&](std::string_view l) { r.progress += l; }, session);
    return r;
}

wire wireOf(const std::string& tool) { return tool == "claude" ? wire::anthropic : wire::responses; }

TEST(RealAgents, DetectReportsThePinnedVersions) {
    modelServer server(wire::anthropic, {});
    realAgentEnv claude("claude", server);
    realAgentEnv codex("codex", server);
    AgentDetection d = detectAgents();
    EXPECT_EQ(d.Claude.Path, claude.toolPath());
    EXPECT_EQ(d.Claude.Version, test::realAgentVersion("claude") + " (Claude Code)");
    EXPECT_EQ(d.Codex.Path, codex.toolPath());
    EXPECT_EQ(d.Codex.Version, "codex-cli " + test::realAgentVersion("codex"));
    std::cout << "[ agents   ] " << jsonCompact(toJson(d)) << "\n";
}

// The answer and the counts the model reported, not estimates; claude prices
// them itself (the pinned version's default model at $4 and $20 a million).
TEST(RealAgents, PlainQuestion) {
    for (const std::string tool : {"claude", "codex"}) {
        SCOPED_TRACE(tool);
        modelServer server(wireOf(tool), {modelTurn::text("the answer is 42", 1200, 34)});
        realAgentEnv env(tool, server);
        auto r = ask(tool, "what is the answer?", env.repo().string());
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        EXPECT_EQ(r.out.result.Text, "the answer is 42");
        EXPECT_EQ(r.out.result.Used.InputTokens, 1200);
        EXPECT_EQ(r.out.result.Used.OutputTokens, 34);
        EXPECT_FALSE(r.out.result.Used.TokensEstimated);
        if (tool == "claude") EXPECT_NEAR(r.out.result.Used.CostUSD, 1200 * 4e-6 + 34 * 20e-6, 1e-9);
        EXPECT_FALSE(r.out.result.Session.empty());
        ASSERT_EQ(server.modelRequests().size(), 1u);
        EXPECT_EQ(test::userTexts(server.modelRequests()[0]).back(), "what is the answer?");
    }
}

}  // namespace
}  // namespace korvane
