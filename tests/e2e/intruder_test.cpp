// Someone who holds only what a client holds (the clients' bundle, or an
// invite the home PC made) tries to take the agent's seat on the real relay:
// to join as the agent, to replace the home PC, or, seated beside it with the
// owner's code, to draw a pinned client's jobs to itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mesh_fixture.hpp"
#include "protocol/invite.hpp"
#include "testlib/relay_results.hpp"

namespace korvane::test {
namespace {

class intruderTest : public meshTest {
protected:
    void SetUp() override {
        meshTest::SetUp();
        auto h = home->enroll({"provider", "", "", mesh.homeBundle, "home-pc", work, "", ""});
        ASSERT_TRUE(h) << h.error().message();
        ASSERT_TRUE(home->startProvider(true));
    }

    // A device of its own on the relay, joined with `code` as `role`.
    Status joinAs(const std::string& code, const std::string& role, bool replace, Client& c) {
        c.BaseURL = relay->url();
        c.MeshID = mesh.id;
        c.CertFingerprint = relay->fingerprint();
        return replace ? c.JoinReplacingAgent(code, "intruder", "linux") : c.Join(code, "intruder", role, "linux");
    }

    void expectHomeAnswers(const std::string& prompt) {
        Job j = ask(prompt);
        EXPECT_EQ(j.Status, jobStatus::done) << j.Error;
        EXPECT_NE(j.Output.find(prompt), std::string::npos) << j.Output;
    }
};

TEST_F(intruderTest, NeitherAClientBundleNorAnInviteSeatsOrReplacesTheAgent) {
    auto made = home->createInvite();
    ASSERT_TRUE(made) << made.error().message();
    auto inv = DecodeInvite(made->text);
    ASSERT_TRUE(inv);
    // The invite carries the clients' code and the home PC's device, never the agent code.
    EXPECT_EQ(inv->Bundle.PairingCode, mesh.code);
    EXPECT_EQ(inv->HomeDeviceID, home->snapshot().cfg.Provider->DeviceID);
    EXPECT_EQ(made->text.find(mesh.agentCode), std::string::npos);

    // Through korvane's own enrolment, with either text.
    auto intruder = makeState(tmp / "intruder" / "config.json");
    for (const std::string& text : {mesh.bundle, inv->Bundle.Encode(), mesh.code}) {
        auto r = intruder->enroll({"provider", relay->url(), mesh.id, text, "intruder", work, "", relay->fingerprint()});
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().message().find("this code lets a device join as a client only"), std::string::npos)
            << r.error().message();
    }
    // By hand, with the invite's code, as agent and as the agent's replacement.
    for (bool replace : {false, true}) {
        Client c;
        auto r = joinAs(inv->Bundle.PairingCode, "agent", replace, c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().httpStatus(), 403);
    }
    // The home PC kept its seat: the invited client's question reaches it.
    ASSERT_TRUE(client->enroll({"consumer", "", "", made->text, "laptop", "", "", ""}));
    expectHomeAnswers("are you still mine?");
    EXPECT_EQ(countLines(*home, "refused"), 0u);
}

// A second agent of the mesh (the owner's other PC, or anyone who got hold
// of the home bundle) polls all along and answers whatever it is handed with
// a forged failure; the pinned client's jobs and its presence come from the
// pinned home PC alone.
TEST_F(intruderTest, APinnedClientsJobsReachOnlyThePinnedHomePC) {
    auto made = home->createInvite();
    ASSERT_TRUE(made);
    ASSERT_TRUE(client->enroll({"consumer", "", "", made->text, "laptop", "", "", ""}));

    Client other;
    ASSERT_TRUE(joinAs(mesh.agentCode, "agent", false, other));
    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread poller;
    struct joined {
        std::atomic<bool>& stop;
        std::thread& t;
        ~joined() {
            stop = true;
            if (t.joinable()) t.join();
        }
    } ends{stop, poller};  // also when an assertion returns early
    poller = std::thread([&] {
        for (int i = 0; i < 400 && !stop; ++i) {
            auto got = other.PollJob();
            if (!gotJob(got)) continue;
            ++handed;
            SubmitResultRequest forged;
            forged.Error = "the home PC exploded";
            (void)other.SubmitResult(jobOf(got).ID, forged, "");
        }
    });
    for (const char* prompt : {"first question", "second question", "third question"}) expectHomeAnswers(prompt);

    client->presence().refreshEvery = 100ms;
    EXPECT_TRUE(eventually([&] { return client->homePresenceNow().state == homeState::online; }, 5s));

    // With the home PC gone from the mesh the other agent, polling on, is
    // neither shown as the home PC nor handed the next question.
    auto r = relayCommand({"device", "revoke", home->snapshot().cfg.Provider->DeviceID});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return client->homePresenceNow().state == homeState::gone; }, 5s))
        << presenceText(client->homePresenceNow(), Time::now());
    auto refused = client->submitAsk("anyone else?", "", "");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("not a live agent of this mesh"), std::string::npos)
        << refused.error().message();
    std::this_thread::sleep_for(500ms);  // a poll or two of the other agent
    stop = true;
    poller.join();
    EXPECT_EQ(handed.load(), 0);
}

TEST_F(intruderTest, AJobTheRelayEndedItselfIsShownAsTheRelays) {
    ASSERT_TRUE(client->enroll({"consumer", "", "", mesh.bundle, "laptop", "", "", ""}));
    home->stopProvider();
    auto sent = client->submitAsk("will anyone answer?", "", "");
    ASSERT_TRUE(sent) << sent.error().message();
    // The home PC is revoked: the relay fails the job that only it could take.
    auto r = relayCommand({"device", "revoke", home->snapshot().cfg.Provider->DeviceID});
    ASSERT_EQ(r.code, 0) << r.err;
    Job j = ended(sent->job.ID);
    EXPECT_EQ(j.Status, jobStatus::failed);
    EXPECT_EQ(j.Error, "the relay reports: no provider picked up the job");
}

}  // namespace
}  // namespace korvane::test
