// The real claude and codex as the home PC's agent, through the real relay,
// answering a scripted model on loopback.
#include "mesh_fixture.hpp"
#include "testlib/real_agents.hpp"

namespace korvane {
namespace {

using namespace test;

class RealAgentJobs : public meshTest {};

// Cancelled by the client while the model still streams: the job ends saying
// so, and the tool and everything it started are gone.
TEST_F(RealAgentJobs, CancelDuringASlowStreamEndsTheJobAndTheTool) {
    ASSERT_EQ(std::system(("git -C '" + work + "' init -q").c_str()), 0);  // codex works in a git repository
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    for (const std::string tool : {"claude", "codex"}) {
        SCOPED_TRACE(tool);
        modelServer server(tool == "claude" ? modelServer::wire::anthropic : modelServer::wire::responses,
                           {modelTurn::slow(100, std::chrono::milliseconds(100))});
        realAgentEnv env(tool, server);
        auto submitted = client->submitAsk("stream slowly", "", tool);
        ASSERT_TRUE(submitted) << submitted.error().message();
        ASSERT_TRUE(eventually([&] { return !server.modelRequests().empty(); }, 30s));
        EXPECT_FALSE(env.processes().empty());

        auto cancelled = client->cancelJob(submitted->job.ID);
        ASSERT_TRUE(cancelled) << cancelled.error().message();
        watchedJob last;
        ASSERT_TRUE(eventually(
            [&] {
                auto w = client->watchJob(submitted->job.ID, 0);
                if (w) last = *w;
                return w && (w->job.Status == jobStatus::done || w->job.Status == jobStatus::failed);
            },
            30s));
        EXPECT_EQ(last.job.Status, jobStatus::failed);
        EXPECT_EQ(last.job.Error, cancelledByClient);
        EXPECT_TRUE(eventually([&] { return env.processes().empty(); }, 10s));
        EXPECT_EQ(server.modelRequests().size(), 1u);
    }
}

}  // namespace
}  // namespace korvane
