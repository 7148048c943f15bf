// Leases of handed-out jobs: an agent gives back a job it has not started,
// and a job whose agent never answers gets one more hand-out before it fails.
#include <gtest/gtest.h>

#include <thread>

#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results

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
            j = jobOf(remote.GetJob(id));
            if (done(j)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return j;
    }
    // Polls until `id` is handed out (bounded); false if it never is.
    bool pollFor(const std::string& id) {
        for (int i = 0; i < 50; ++i) {
            auto polled = agent.PollJob();
            if (gotJob(polled) && jobOf(polled).ID == id) return true;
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
    ASSERT_FALSE(errorOf(sub));
    auto first = agent.PollJob();
    ASSERT_TRUE(gotJob(first));
    ASSERT_EQ(jobOf(first).ID, jobOf(sub).ID);
    Client otherAgent = enrol(mesh.homeBundle, "agent", "second home");

    // Anyone else's release is refused and changes nothing.
    EXPECT_EQ(releaseOutcome(remote.ReleaseJob(jobOf(sub).ID)), "403");
    EXPECT_EQ(releaseOutcome(otherAgent.ReleaseJob(jobOf(sub).ID)), "404");  // not its job
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob("no-such-job")), "404");
    EXPECT_EQ(jobOf(remote.GetJob(jobOf(sub).ID)).Status, jobStatus::running);

    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(jobOf(sub).ID)), "released");
    EXPECT_EQ(jobOf(remote.GetJob(jobOf(sub).ID)).Status, jobStatus::queued);
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(jobOf(sub).ID)), "404");  // no longer handed to it

    auto again = agent.PollJob();
    ASSERT_TRUE(gotJob(again));
    EXPECT_EQ(jobOf(again).ID, jobOf(sub).ID);
    EXPECT_EQ(jobOf(again).Prompt, "give it back");
    SubmitResultRequest answer;
    answer.Output = "done after all";
    ASSERT_TRUE(agent.SubmitResult(jobOf(sub).ID, answer, jobOf(sub).FromPublicKey));
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(jobOf(sub).ID)), "409");  // finished
    EXPECT_EQ(jobOf(remote.GetJob(jobOf(sub).ID)).Output, "done after all");
}

TEST_F(RelayLease, ACancelledJobThatIsReleasedFailsAsCancelled) {
    start();
    enrolPair();
    auto sub = remote.SubmitJob("cancel me", "", "");
    ASSERT_TRUE(gotJob(agent.PollJob()));
    ASSERT_FALSE(errorOf(remote.CancelJob(jobOf(sub).ID)));
    EXPECT_EQ(releaseOutcome(agent.ReleaseJob(jobOf(sub).ID)), "released");
    Job j = jobOf(remote.GetJob(jobOf(sub).ID));
    EXPECT_EQ(j.Status, jobStatus::failed);
    EXPECT_EQ(j.Error, cancelledByClient);
    EXPECT_FALSE(gotJob(agent.PollJob()));
}

TEST_F(RelayLease, AnUnansweredJobIsHandedOutOnceMoreThenFails) {
    start({"--poll-wait", "200ms", "--running-timeout", "1s", "--sweep-interval", "100ms"});
    enrolPair();
    auto sub = remote.SubmitJob("nobody answers", "", "");
    ASSERT_TRUE(pollFor(jobOf(sub).ID));
    ASSERT_TRUE(agent.PostProgress(jobOf(sub).ID, 1, "first run\n", ""));

    Job requeued = waitForJob(jobOf(sub).ID, [](const Job& j) { return j.Status != jobStatus::running; });
    EXPECT_EQ(requeued.Status, jobStatus::queued);
    ASSERT_TRUE(pollFor(jobOf(sub).ID));
    // The second run counts its chunks from 1 again; they follow the first run's.
    ASSERT_TRUE(agent.PostProgress(jobOf(sub).ID, 1, "second run\n", ""));
    auto page = remote.GetProgress(jobOf(sub).ID, 0);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Chunks.size(), 2u);
    EXPECT_EQ(page->Chunks[0].Chunk, "first run\n");
    EXPECT_EQ(page->Chunks[1].Seq, 2);
    EXPECT_EQ(page->Chunks[1].Chunk, "second run\n");

    Job failed = waitForJob(jobOf(sub).ID, [](const Job& j) { return j.Status != jobStatus::running; });
    EXPECT_EQ(failed.Status, jobStatus::failed);
    EXPECT_EQ(failed.Error, "provider did not answer");
    EXPECT_FALSE(gotJob(agent.PollJob()));
}

// A job its agent is working on (waiting for its user, say) reports at least
// every couple of seconds: each progress post renews the lease, and only
// silence lets it run out.
TEST_F(RelayLease, ProgressPostsOfItsAgentKeepARunningJobsLease) {
    start({"--poll-wait", "200ms", "--running-timeout", "1s", "--sweep-interval", "100ms"});
    enrolPair();
    auto sub = remote.SubmitJob("waiting for a decision", "", "");
    ASSERT_TRUE(pollFor(jobOf(sub).ID));
    Client otherAgent = enrol(mesh.homeBundle, "agent", "second home");

    // Three leases' worth, kept by empty posts and chunks alike; another
    // agent's posts are refused and renew nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int64_t seq = 1; std::chrono::steady_clock::now() < until; ++seq) {
        ASSERT_TRUE(agent.PostProgress(jobOf(sub).ID, seq % 2 ? 0 : seq, seq % 2 ? "" : "still here\n", ""));
        EXPECT_EQ(statusOf(otherAgent.PostProgress(jobOf(sub).ID, 0, "", "")), "403");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_EQ(jobOf(remote.GetJob(jobOf(sub).ID)).Status, jobStatus::running) << "after post " << seq;
    }
    Job requeued = waitForJob(jobOf(sub).ID, [](const Job& j) { return j.Status != jobStatus::running; });
    EXPECT_EQ(requeued.Status, jobStatus::queued);
}

}  // namespace
}  // namespace korvane
