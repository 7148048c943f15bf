// Live progress and cancel through the real relay and the real relay client.
#include <gtest/gtest.h>

#include <thread>

#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results

class RelayProgress : public test::RelayTest {
protected:
    // An agent that names the extensions, and the client that asks it.
    void enrolPair() {
        auto [b, ok] = DecodeBundle(mesh.homeBundle);
        ASSERT_TRUE(ok);
        agent.BaseURL = b.Server;
        agent.MeshID = b.MeshID;
        agent.CertFingerprint = b.CertFingerprint;
        ASSERT_TRUE(agent.JoinReplacingAgent(b.PairingCode, "home-pc", "linux", {"progress", "cancel"}));
        remote = enrol(mesh.bundle, "remote", "laptop");
    }
    // A job the agent has taken.
    Job runningJob(const std::string& prompt) { return test::takenJob(remote, agent, prompt); }

    Client agent, remote;
};

TEST_F(RelayProgress, ChunksReachTheSubmitterSealedInOrderAndOnlyThem) {
    start({"--poll-wait", "20s"});
    Client anonymous;
    anonymous.BaseURL = url();
    anonymous.CertFingerprint = relay->fingerprint();
    auto info = anonymous.RelayFeatures();
    ASSERT_TRUE(info) << info.error().message();
    ASSERT_TRUE(*info);
    EXPECT_EQ((*info)->Name, "korvane-relay");
    EXPECT_FALSE((*info)->Version.empty());
    EXPECT_EQ((*info)->Features,
              (std::vector<std::string>{"progress", "cancel", "sessions", "release", "presence", "signed-cancel",
                                        "agent-code", "addressed-jobs", "client-messages", "web-client"}));

    enrolPair();
    auto devices = remote.Devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].Features, (std::vector<std::string>{"progress", "cancel"}));
    EXPECT_TRUE((*devices)[1].Features.empty());

    Job job = runningJob("fix the build");
    ASSERT_TRUE(agent.PostProgress(job.ID, 1, "\u25b6 Bash: make\n", job.FromPublicKey));
    ASSERT_TRUE(agent.PostProgress(job.ID, 2, "it builds now\n", job.FromPublicKey));
    ASSERT_TRUE(agent.PostProgress(job.ID, 1, "a repeat is ignored\n", job.FromPublicKey));

    auto page = remote.GetProgress(job.ID, 0);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Status, jobStatus::running);
    ASSERT_EQ(page->Chunks.size(), 2u);
    EXPECT_EQ(page->Chunks[0].Seq, 1);
    EXPECT_EQ(page->Chunks[0].Chunk, "\u25b6 Bash: make\n");
    EXPECT_EQ(page->Chunks[1].Chunk, "it builds now\n");

    // Sealed for the submitter: without its key nothing can be read.
    Client keyless = remote;
    keyless.PrivateKey.clear();
    auto sealed = keyless.GetProgress(job.ID, 1);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->Chunks.size(), 1u);
    EXPECT_EQ(sealed->Chunks[0].Chunk.find("builds"), std::string::npos);

    // A held read is answered by the next chunk.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)agent.PostProgress(job.ID, 3, "third\n", job.FromPublicKey);
    });
    auto held = remote.GetProgress(job.ID, 2);
    later.join();
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_EQ(held->Chunks.size(), 1u);
    EXPECT_EQ(held->Chunks[0].Chunk, "third\n");

    // Nobody else reads it or writes to it.
    Client other = enrol(mesh.bundle, "remote", "other");
    Client secondAgent = enrol(mesh.homeBundle, "agent", "second");
    EXPECT_EQ(statusOf(other.GetProgress(job.ID, 0)), "404");
    EXPECT_EQ(statusOf(agent.GetProgress(job.ID, 0)), "404");
    EXPECT_EQ(statusOf(errorOf(other.CancelJob(job.ID))), "404");
    EXPECT_EQ(statusOf(secondAgent.PostProgress(job.ID, 4, "x\n", "")), "403");
    EXPECT_EQ(statusOf(remote.PostProgress(job.ID, 4, "x\n", "")), "403");

    // The end of the job answers a held read at once; later posts are refused.
    SubmitResultRequest res;
    res.Output = "done";
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    auto ended = remote.GetProgress(job.ID, 3);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Status, jobStatus::done);
    EXPECT_TRUE(ended->Chunks.empty());
    EXPECT_EQ(statusOf(agent.PostProgress(job.ID, 4, "late\n", job.FromPublicKey)), "409");
}

TEST_F(RelayProgress, CancelEndsAQueuedJobAndMarksARunningOne) {
    start();
    enrolPair();

    auto queued = remote.SubmitJob("never mind", "", "mock");
    ASSERT_FALSE(errorOf(queued));
    auto cancelled = remote.CancelJob(jobOf(queued).ID);
    ASSERT_FALSE(errorOf(cancelled)) << errorOf(cancelled)->message();
    EXPECT_EQ(jobOf(cancelled).Status, jobStatus::failed);
    EXPECT_EQ(jobOf(cancelled).Error, cancelledByClient);
    EXPECT_FALSE(gotJob(agent.PollJob()));  // nothing left to hand out

    Job job = runningJob("a long refactoring");
    auto asked = agent.PostProgress(job.ID, 0, "", job.FromPublicKey);
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->Cancel);
    // The proof a client sends is handed on as it came; a later cancel
    // without one keeps it, and one beyond any signed cancel's size is refused.
    EXPECT_EQ(statusOf(errorOf(remote.CancelJob(job.ID, std::string(9000, 'p')))), "400");
    auto marked = remote.CancelJob(job.ID, "sealed-proof");
    ASSERT_FALSE(errorOf(marked));
    EXPECT_EQ(jobOf(marked).Status, jobStatus::running);  // until the agent has stopped it
    ASSERT_FALSE(errorOf(remote.CancelJob(job.ID)));
    asked = agent.PostProgress(job.ID, 0, "", job.FromPublicKey);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->Cancel);
    EXPECT_EQ(asked->CancelProof, "sealed-proof");
    auto page = remote.GetProgress(job.ID, 0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->CancelRequested);

    SubmitResultRequest res;
    res.Error = cancelledByClient;
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    // Cancelling what has ended changes nothing.
    auto after = remote.CancelJob(job.ID);
    ASSERT_FALSE(errorOf(after));
    EXPECT_EQ(jobOf(after).Status, jobStatus::failed);
    EXPECT_EQ(jobOf(after).Error, cancelledByClient);
}

TEST_F(RelayProgress, ChunksStopAtTheBoundAndTheAnswerStillGoesThrough) {
    start();
    enrolPair();
    Job job = runningJob("print a lot");
    // Sealing adds about a third; five of these pass the 4 MiB a job may keep.
    const std::string big(700 * 1024, 'x');
    std::vector<std::string> statuses;
    for (int seq = 1; seq <= 7; ++seq)
        statuses.push_back(statusOf(agent.PostProgress(job.ID, seq, big, job.FromPublicKey)));
    EXPECT_EQ(statuses.front(), "ok");
    EXPECT_EQ(statuses.back(), "413");
    auto asked = agent.PostProgress(job.ID, 0, "", job.FromPublicKey);
    EXPECT_TRUE(asked) << asked.error().message();  // asking for a cancel still works

    SubmitResultRequest res;
    res.Output = "the answer";
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    auto got = remote.GetJob(job.ID);
    ASSERT_FALSE(errorOf(got));
    EXPECT_EQ(jobOf(got).Output, "the answer");

    // Read in pages of about a megabyte; every kept chunk arrives, and the job
    // looks finished only with the last page.
    int64_t after = 0;
    size_t kept = 0;
    for (int round = 0; round < 10; ++round) {
        auto page = remote.GetProgress(job.ID, after);
        ASSERT_TRUE(page) << page.error().message();
        for (const auto& c : page->Chunks) {
            EXPECT_EQ(c.Chunk, big);
            after = c.Seq;
            ++kept;
        }
        if (page->Status == jobStatus::done) break;
    }
    EXPECT_GE(kept, 4u);
    EXPECT_EQ(kept, size_t(std::count(statuses.begin(), statuses.end(), "ok")));
}

}  // namespace
}  // namespace korvane
