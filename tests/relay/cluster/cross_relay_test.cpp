// Two relay processes over one database: what one is told reaches the
// requests the other holds, and what one counts the other counts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "relay/cluster/skip_without_postgres.hpp"
#include "relay/relay_cluster.hpp"
#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;
using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

// How long a poll held on `agentRelay` takes to be handed a job submitted on
// `clientRelay`, the poll started well before the submission.
double heldPollPickupMs(relayCluster& c, size_t agentRelay, size_t clientRelay, const Client& agent,
                        const Client& remote) {
    Client a = c.through(agentRelay, agent), r = c.through(clientRelay, remote);
    auto polled = std::async(std::launch::async, [&] {
        auto p = a.PollJob();
        return std::make_pair(p, clk::now());
    });
    std::this_thread::sleep_for(500ms);  // the poll is held by now
    auto t0 = clk::now();
    auto sub = r.SubmitJob("across", "", "mock");
    EXPECT_FALSE(errorOf(sub));
    // A poll held 20 s ends empty: a job within that came by the wake-up.
    if (polled.wait_for(15s) != std::future_status::ready) {
        ADD_FAILURE() << "the held poll was not woken";
        polled.wait();
        return -1;
    }
    auto [p, at] = polled.get();
    EXPECT_TRUE(gotJob(p));
    EXPECT_EQ(jobOf(p).ID, jobOf(sub).ID);
    SubmitResultRequest res;
    res.Output = "ok";
    EXPECT_TRUE(a.SubmitResult(jobOf(p).ID, res, jobOf(p).FromPublicKey));
    return std::chrono::duration<double, std::milli>(at - t0).count();
}

class TwoRelays : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_POSTGRES();
        cluster = std::make_unique<relayCluster>(2, std::vector<std::string>{"--poll-wait", "20s"});
        auto [b, ok] = DecodeBundle(cluster->mesh().homeBundle);
        ASSERT_TRUE(ok);
        agent = cluster->unenrolled(1, cluster->mesh().homeBundle);
        ASSERT_TRUE(
            agent.JoinReplacingAgent(b.PairingCode, "home-pc", "linux", {"progress", "cancel", "client-messages"}));
        remote = cluster->enrolOn(0, cluster->mesh().bundle, "remote", "laptop");
    }
    std::unique_ptr<relayCluster> cluster;
    Client agent, remote;  // the agent on relay 1, the client on relay 0
};

TEST_F(TwoRelays, AHeldPollOnOneRelayGetsAJobSubmittedOnTheOther) {
    // Figures, not a bound: printed beside the same wake-up within one relay.
    std::vector<double> same, across;
    for (int i = 0; i < 5; ++i) {
        same.push_back(heldPollPickupMs(*cluster, 0, 0, agent, remote));
        across.push_back(heldPollPickupMs(*cluster, 1, 0, agent, remote));
    }
    std::sort(same.begin(), same.end());
    std::sort(across.begin(), across.end());
    std::printf("held poll pickup, median of 5: one relay %.1f ms, across two relays %.1f ms\n", same[2], across[2]);
    for (double ms : across) EXPECT_GE(ms, 0);
}

TEST_F(TwoRelays, ProgressCancelAndMessagesCrossRelays) {
    Job job = takenJob(remote, cluster->through(0, agent), "a long refactoring");
    Client agentB = cluster->through(1, agent);

    // A progress read held on relay 0 sees a chunk posted on relay 1.
    auto held = std::async(std::launch::async, [&] { return remote.GetProgress(job.ID, 0); });
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(agentB.PostProgress(job.ID, 1, "step one\n", job.FromPublicKey));
    ASSERT_EQ(held.wait_for(15s), std::future_status::ready) << "the held read was not woken";
    auto page = held.get();
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Chunks.size(), 1u);
    EXPECT_EQ(page->Chunks[0].Chunk, "step one\n");

    // A message posted on relay 0 wakes the agent's read held on relay 1.
    auto read = std::async(std::launch::async,
                           [&] { return agentB.ReadJobMessages(Context::withTimeout(15s), job.ID, 0); });
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(remote.PostJobMessage(job.ID, "sealed-allow"));
    auto msgs = read.get();
    ASSERT_TRUE(msgs) << "the held message read was not woken: " << msgs.error().message();
    ASSERT_EQ(msgs->Messages.size(), 1u);
    EXPECT_EQ(msgs->Messages[0].Message, "sealed-allow");

    // A cancel on relay 0 is in the answer to the agent's next post on relay 1.
    auto before = agentB.PostProgress(job.ID, 0, "", job.FromPublicKey);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->Cancel);
    ASSERT_FALSE(errorOf(remote.CancelJob(job.ID, "sealed-proof")));
    auto asked = agentB.PostProgress(job.ID, 0, "", job.FromPublicKey);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->Cancel);
    EXPECT_EQ(asked->CancelProof, "sealed-proof");

    // The end, posted on relay 1, answers a read held on relay 0 at once.
    auto ending = std::async(std::launch::async, [&] { return remote.GetProgress(job.ID, 1); });
    std::this_thread::sleep_for(500ms);
    SubmitResultRequest res;
    res.Error = cancelledByClient;
    ASSERT_TRUE(agentB.SubmitResult(job.ID, res, job.FromPublicKey));
    ASSERT_EQ(ending.wait_for(15s), std::future_status::ready) << "the held read did not see the end";
    auto ended = ending.get();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Status, jobStatus::failed);
}

TEST_F(TwoRelays, FailedJoinsOnBothRelaysCountTogether) {
    // Ten failures from one address within the window block it; five on
    // each relay are ten for both.
    auto [b, ok] = DecodeBundle(cluster->mesh().bundle);
    ASSERT_TRUE(ok);
    auto join = [&](size_t relay, const std::string& code) {
        Client c = cluster->unenrolled(relay, cluster->mesh().bundle);
        return statusOf(c.Join(code, "guess", "remote", "linux"));
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(join(0, "wrong-code-" + std::to_string(i)), "403");
        EXPECT_EQ(join(1, "wrong-code-" + std::to_string(i)), "403");
    }
    EXPECT_EQ(join(0, b.PairingCode), "429");
    EXPECT_EQ(join(1, b.PairingCode), "429");
}

}  // namespace
}  // namespace korvane
