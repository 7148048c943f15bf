// Approvals with a real agent tool as the home PC's agent: a trusted client's
// job in each permission mode, through the real relay, the tool answering a
// scripted model on loopback and its requests decided on the client.
#include <gtest/gtest.h>

#include <optional>

#include "mesh_fixture.hpp"
#include "testlib/real_agents.hpp"

namespace korvane::test {
namespace {

// The model's call that writes `name` in the work folder, for each tool.
modelToolCall writeCall(const std::string& tool, const std::string& name) {
    if (tool == "claude") return {"Write", {{"file_path", name}, {"content", "hello\n"}}, ""};
    return {"apply_patch", Json::object(), "*** Begin Patch\n*** Add File: " + name + "\n+hello\n*** End Patch\n"};
}
modelServer::wire wireOf(const std::string& tool) {
    return tool == "claude" ? modelServer::wire::anthropic : modelServer::wire::responses;
}

// The tools whose sessions ask korvane.
const std::vector<std::string> kAskingTools = {"claude", "codex"};

class RealApprovals : public meshTest {
protected:
    void SetUp() override {
        meshTest::SetUp();
        ASSERT_EQ(std::system(("git -C '" + work + "' init -q").c_str()), 0);  // codex works in a git repository
        enrolTrusted(mesh.homeBundle, false);
    }

    std::filesystem::path file(const std::string& name) const { return std::filesystem::path(work) / name; }
};

// Each mode, decided or not asked at all, with what it leaves in the folder.
TEST_F(RealApprovals, EachModeWritesOnlyWhatItMay) {
    struct tcase {
        const char* name;
        const char* mode;
        permissionMode ceiling;
        std::optional<verdict> decision;  // none: nothing may be asked
        bool written;
        std::string said;
    } const cases[] = {
        {"allowed", "ask", permissionMode::edits, verdict::allow, true, "done"},
        {"denied", "ask", permissionMode::edits, verdict::deny, false, "the agent was not allowed to: write `note.txt`"},
        {"read only", "read-only", permissionMode::edits, std::nullopt, false, "done"},
        {"full auto", "full-auto", permissionMode::fullAuto, std::nullopt, true, "done"},
        {"above the ceiling", "full-auto", permissionMode::edits, std::nullopt, true,
         "(ran as \"edits allowed\": the most a remote question may do on this home PC)"},
    };
    for (const auto& tool : kAskingTools) {
        for (const auto& c : cases) {
            SCOPED_TRACE(tool + ": " + c.name);
            ASSERT_TRUE(home->setModeCeiling(c.ceiling));
            std::filesystem::remove(file("note.txt"));
            modelServer server(wireOf(tool), {modelTurn::tool(writeCall(tool, "note.txt")), modelTurn::text("done")});
            realAgentEnv env(tool, server);
            auto asked = client->submitAsk("write a note", "", tool, "", c.mode);
            ASSERT_TRUE(asked) << asked.error().message();
            if (c.decision) {
                auto open = waitingIn(asked->job.ID);
                ASSERT_TRUE(open) << "no request reached the client";
                EXPECT_EQ(open->request.kind, "edit");
                EXPECT_NE(open->request.file.find("note.txt"), std::string::npos) << open->request.file;
                ASSERT_TRUE(client->decideApproval(asked->job.ID, open->request.id, {*c.decision, "not today", {}}));
            }
            Job done = ended(asked->job.ID, 60s);
            EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
            EXPECT_NE(done.Output.find(c.said), std::string::npos) << done.Output;
            EXPECT_EQ(std::filesystem::exists(file("note.txt")), c.written);
            EXPECT_EQ(server.modelRequests().size(), 2u);
            // Nothing was put to the client (claude's requests in full auto are the home PC's to allow).
            if (!c.decision) EXPECT_EQ(countLines(*home, "job " + asked->job.ID + ": waiting for approval"), 0u);
            EXPECT_TRUE(client->snapshot().approvals.empty());
        }
    }
}

// A request left open ends with its job: a cancel withdraws it, and one nobody
// answers is denied after the limit. Either way the client holds nothing open
// after. One job each, in a mesh of its own.
class RealRequestLeftOpen : public RealApprovals, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) homeTuning.provider.approvalWait = 2s;
        RealApprovals::SetUp();
    }
};

TEST_P(RealRequestLeftOpen, EndsWithTheJob) {
    const bool cancel = GetParam();
    for (const auto& tool : kAskingTools) {
        SCOPED_TRACE(tool);
        modelServer server(wireOf(tool), {modelTurn::tool(writeCall(tool, "note.txt")), modelTurn::text("done")});
        realAgentEnv env(tool, server);
        auto asked = client->submitAsk("write a note", "", tool, "", "ask");
        ASSERT_TRUE(asked) << asked.error().message();
        ASSERT_TRUE(waitingIn(asked->job.ID))
            << testing::PrintToString(logs(*home)) << testing::PrintToString(logs(*client));
        if (cancel) ASSERT_TRUE(client->cancelJob(asked->job.ID));
        Job done = ended(asked->job.ID, 60s);
        if (cancel) {
            EXPECT_EQ(done.Status, jobStatus::failed);
            EXPECT_EQ(done.Error, cancelledByClient);
            EXPECT_TRUE(eventually([&] { return env.processes().empty(); }, 10s));
        } else {
            EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
            EXPECT_EQ(countLines(*home, "job " + asked->job.ID + ": denied, nobody answered"), 1u);
            EXPECT_EQ(server.modelRequests().size(), 2u);
        }
        EXPECT_FALSE(std::filesystem::exists(file("note.txt")));
        EXPECT_TRUE(eventually([&] { return openOf(asked->job.ID).empty(); }));
    }
}
INSTANTIATE_TEST_SUITE_P(CancelledOrUnanswered, RealRequestLeftOpen, ::testing::Bool());

}  // namespace
}  // namespace korvane::test
