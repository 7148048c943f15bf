// A relay that has been taken over and puts decisions of its own into a
// job's messages while the home PC's agent waits for its client: none of
// them is acted on, and the client's own decision still is.
#include <gtest/gtest.h>

#include "app/trust/rules.hpp"
#include "hostile_relay.hpp"
#include "mesh_fixture.hpp"
#include "protocol/identity_keys.hpp"
#include "testlib/relay_results.hpp"

namespace korvane::test {
namespace {

class hostileDecisions : public meshTest {
protected:
    std::unique_ptr<hostileRelay> front;

    void SetUp() override {
        meshTest::SetUp();
        front = std::make_unique<hostileRelay>(port);
        enrolTrusted(front->homeBundle(mesh));
    }

    std::filesystem::path note() const { return std::filesystem::path(work) / "mock-note.txt"; }
    std::shared_ptr<const Client> consumer() { return client->snapshot().cfg.Consumer; }
    std::string homeSealKey() { return home->snapshot().cfg.Provider->PublicKey(); }

    // The nonce the job was signed with, as the home PC opens it: what a
    // forger who somehow learnt it would bind a decision to.
    std::string nonceOf(const std::string& id) {
        auto j = consumer()->GetJob(id);
        if (errorOf(j)) return {};
        auto plain = DecryptWith(home->snapshot().cfg.Provider->PrivateKey, jobOf(j).Prompt);
        if (!plain) return {};
        auto admitted = admitSignedJob(home->snapshot().cfg.Trust, *plain, Time::now().unixSeconds());
        return admitted ? admitted->content.Nonce : std::string{};
    }
    // The sealed messages the client posted for job `id`, as they crossed the relay.
    std::vector<std::string> postedFor(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& r : front->seen()) {
            if (r.method != "POST" || r.target.find("/v1/jobs/" + id + "/messages") == std::string::npos) continue;
            auto j = parseJSONStrict(r.body);
            std::string m;
            if (j && readField(*j, "message", m)) out.push_back(m);
        }
        return out;
    }
};

TEST_F(hostileDecisions, ForgedOrReplayedDecisionsAreIgnoredAndTheRealOneStillWorks) {
    // A first job allowed honestly: its decision is what a relay can replay.
    auto first = client->submitAsk("write a note", "", "mock", "", "ask");
    ASSERT_TRUE(first) << first.error().message();
    auto firstOpen = waitingIn(first->job.ID);
    ASSERT_TRUE(firstOpen);
    ASSERT_TRUE(client->decideApproval(first->job.ID, firstOpen->request.id, {verdict::allow, "", {}}));
    ASSERT_EQ(ended(first->job.ID, 30s).Status, jobStatus::done);
    const auto replayable = postedFor(first->job.ID);
    ASSERT_EQ(replayable.size(), 1u);
    const std::string firstNonce = nonceOf(first->job.ID);
    ASSERT_FALSE(firstNonce.empty());
    std::filesystem::remove(note());

    auto asked = client->submitAsk("write a note", "", "mock", "", "ask");
    ASSERT_TRUE(asked) << asked.error().message();
    auto open = waitingIn(asked->job.ID);
    ASSERT_TRUE(open);
    const std::string nonce = nonceOf(asked->job.ID);
    ASSERT_FALSE(nonce.empty());
    const std::string rid = open->request.id;

    Client stranger;
    stranger.SigningKey = generateSigningKey().value();
    auto signedBy = [&](const Client& who, const std::string& job, const std::string& request) {
        return sealDecision(who, homeSealKey(), {job, request, "allow", "", {}}).value();
    };
    const Json content = {{"job", nonce}, {"request", rid}, {"decision", "allow"}};
    struct forgery {
        const char* what;
        std::string sealed;
    } const forgeries[] = {
        {"unsigned",
         EncryptFor(homeSealKey(),
                    "korvane-trust-v1\n" + Json{{"kind", "decision"}, {"content", content.dump()}, {"sig", ""}}.dump())
             .value()},
        {"signed by another key", signedBy(stranger, nonce, rid)},
        {"bound to another job", signedBy(*consumer(), firstNonce, rid)},
        {"bound to another request", signedBy(*consumer(), nonce, std::string(32, 'a'))},
        {"replayed from another job", replayable.front()},
    };
    for (const auto& f : forgeries) {
        SCOPED_TRACE(f.what);
        auto posted = consumer()->PostJobMessage(asked->job.ID, f.sealed);
        ASSERT_TRUE(posted) << posted.error().message();
    }
    const size_t ignored = std::size(forgeries);
    EXPECT_TRUE(eventually([&] { return countLines(*home, "job " + asked->job.ID + ": a decision") >= ignored; }))
        << testing::PrintToString(logs(*home));
    EXPECT_EQ(countLines(*home, "job " + asked->job.ID + ": a decision not signed by its client was ignored"), 4u);
    EXPECT_EQ(countLines(*home, "job " + asked->job.ID + ": a decision for a request that is not open was ignored"), 1u);

    // Still waiting: nothing written, the request still open on the client.
    auto still = client->getJob(asked->job.ID);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->Status, jobStatus::running);
    EXPECT_FALSE(std::filesystem::exists(note()));
    ASSERT_TRUE(waitingIn(asked->job.ID));

    ASSERT_TRUE(client->decideApproval(asked->job.ID, rid, {verdict::allow, "", {}}));
    Job done = ended(asked->job.ID, 30s);
    EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
    EXPECT_NE(done.Output.find("wrote mock-note.txt"), std::string::npos) << done.Output;
    EXPECT_TRUE(std::filesystem::exists(note()));
    EXPECT_EQ(countLines(*home, "job " + asked->job.ID + ": allowed by laptop"), 1u);
}

}  // namespace
}  // namespace korvane::test
