// Leases of handed-out jobs: an agent gives back a job it has not started,
// and a job whose agent never answers gets one more hand-out before it fails.
#include <gtest/gtest.h>

#include <thread>

#include "relay/relay_fixture.hpp"

namespace korvane {
namespace {

using test::enrol;
using test::statusOf;

// "released", "404" for the relay's false, or the refusal's status.
std::string releaseOutcome(const Result<bool>& r) {
    if (!r) return statusOf(r);
    return *r ? "released" : "404";
}

class RelayLease : public test::RelayTest {
protected:
    // The job once `done` holds for it, or as it stood after 15 s.
    template <class Pred>
    Job waitForJob(const std::string& id, Pred done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        Job j;
        while (std::chrono::steady_clock::now() < until) {
            j = remote.GetJob(id).job;
            if (done(j)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return j;
    }
    // Polls until `id` is handed out (bounded); false if it never is.
    bool pollFor(const std::string& id) {
        for (int i = 0; i < 50; ++i) {
            auto polled = agent.PollJob();
            if (polled.got && polled.job.ID == id) return true;
        }
        return false;
    }
    void enrolPair() {
        agent = enrol(mesh.homeBundle, "agent", "home");
        remote = enrol(mesh.bundle, "remote", "laptop");
    }

    Client agent, remote;
};

TEST_F(RelayLease, AReleasedJobGoesToTheNextPollAndOnlyItsAgentMayReleaseIt) {
    start();
    enrolPair();
    auto sub = remote.SubmitJob("give it back", "", "");
    ASSERT_FALSE(sub.err);
    auto first = agent.PollJob();
    ASSERT_TRUE(first.got);
    ASSERT_EQ(first.job.ID, sub.job.ID);
    Client otherAgent = enrol(mesh.homeBundle, "agent", "second home");

    // Anyone else's release is refused and changes nothing.
    EXPECT_EQ(releaseOutcome(remote.ReleaseJob(sub.job.ID)), "403");
    EXPECT_EQ(releaseOutcome(otherAgent.ReleaseJob(sub.job.ID)), "404");  // not its job
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob("no-such-job")), "404");
    EXPECT_EQ(remote.GetJob(sub.job.ID).job.Status, "running");

    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(sub.job.ID)), "released");
    EXPECT_EQ(remote.GetJob(sub.job.ID).job.Status, "queued");
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(sub.job.ID)), "404");  // no longer handed to it

    auto again = agent.PollJob();
    ASSERT_TRUE(again.got);
    EXPECT_EQ(again.job.ID, sub.job.ID);
    EXPECT_EQ(again.job.Prompt, "give it back");
    SubmitResultRequest answer;
    answer.Output = "done after all";
    ASSERT_TRUE(agent.SubmitResult(sub.job.ID, answer, sub.job.FromPublicKey));
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(sub.job.ID)), "409");  // finished
    EXPECT_EQ(remote.GetJob(sub.job.ID).job.Output, "done after all");
}

TEST_F(RelayLease, ACancelledJobThatIsReleasedFailsAsCancelled) {
    start();
    enrolPair();
    auto sub = remote.SubmitJob("cancel me", "", "");
    ASSERT_TRUE(agent.PollJob().got);
    ASSERT_FALSE(remote.CancelJob(sub.job.ID).err);
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(sub.job.ID)), "released");
    Job j = remote.GetJob(sub.job.ID).job;
    EXPECT_EQ(j.Status, "failed");
    EXPECT_EQ(j.Error, cancelledByClient);
    EXPECT_FALSE(agent.PollJob().got);
}

TEST_F(RelayLease, AnUnansweredJobIsHandedOutOnceMoreThenFails) {
    start({"--poll-wait", "200ms", "--running-timeout", "1s", "--sweep-interval", "100ms"});
    enrolPair();
    auto sub = remote.SubmitJob("nobody answers", "", "");
    ASSERT_TRUE(pollFor(sub.job.ID));
    ASSERT_TRUE(agent.PostProgress(sub.job.ID, 1, "first run\n", ""));

    Job requeued = waitForJob(sub.job.ID, [](const Job& j) { return j.Status != "running"; });
    EXPECT_EQ(requeued.Status, "queued");
    ASSERT_TRUE(pollFor(sub.job.ID));
    // The second run counts its chunks from 1 again; they follow the first run's.
    ASSERT_TRUE(agent.PostProgress(sub.job.ID, 1, "second run\n", ""));
    auto page = remote.GetProgress(sub.job.ID, 0);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Chunks.size(), 2u);
    EXPECT_EQ(page->Chunks[0].Chunk, "first run\n");
    EXPECT_EQ(page->Chunks[1].Seq, 2);
    EXPECT_EQ(page->Chunks[1].Chunk, "second run\n");

    Job failed = waitForJob(sub.job.ID, [](const Job& j) { return j.Status != "running"; });
    EXPECT_EQ(failed.Status, "failed");
    EXPECT_EQ(failed.Error, "provider did not answer");
    EXPECT_FALSE(agent.PollJob().got);
}

// A job its agent is working on (waiting for its user, say) reports at least
// every couple of seconds: each progress post renews the lease, and only
// silence lets it run out.
TEST_F(RelayLease, ProgressPostsOfItsAgentKeepARunningJobsLease) {
    start({"--poll-wait", "200ms", "--running-timeout", "1s", "--sweep-interval", "100ms"});
    enrolPair();
    auto sub = remote.SubmitJob("waiting for a decision", "", "");
    ASSERT_TRUE(pollFor(sub.job.ID));
    Client otherAgent = enrol(mesh.homeBundle, "agent", "second home");

    // Three leases' worth, kept by empty posts and chunks alike; another
    // agent's posts are refused and renew nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int64_t seq = 1; std::chrono::steady_clock::now() < until; ++seq) {
        ASSERT_TRUE(agent.PostProgress(sub.job.ID, seq % 2 ? 0 : seq, seq % 2 ? "" : "still here\n", ""));
        EXPECT_EQ(statusOf(otherAgent.PostProgress(sub.job.ID, 0, "", "")), "403");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_EQ(remote.GetJob(sub.job.ID).job.Status, "running") << "after post " << seq;
    }
    Job requeued = waitForJob(sub.job.ID, [](const Job& j) { return j.Status != "running"; });
    EXPECT_EQ(requeued.Status, "queued");
}

}  // namespace
}  // namespace korvane
