// Client messages through the real relay and the real relay client: a job's
// submitter hands sealed messages to the agent running it, as they arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "relay/relay_fixture.hpp"
#include "relay/store/sqlite_db.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results

class RelayMessages : public test::RelayTest {
protected:
    void enrolPair() {
        agent = enrol(mesh.homeBundle, "agent", "home");
        remote = enrol(mesh.bundle, "remote", "laptop");
    }
    // A job the agent has taken.
    Job runningJob(const std::string& prompt) { return test::takenJob(remote, agent, prompt); }
    // A read that must be answered well within the relay's hold, or its
    // context ends it: an answer proves the read was woken, not timed out.
    Result<MessagePage> readSoon(const std::string& id, int64_t after) {
        return agent.ReadJobMessages(Context::withTimeout(std::chrono::seconds(8)), id, after);
    }
    // The messages the relay keeps for job `id`, read from its database.
    std::string keptMessages(const std::string& id) {
        return storeValue("SELECT COUNT(*) FROM job_messages WHERE job_id='" + id + "'");
    }

    Client agent, remote;
};

std::vector<std::string> texts(const MessagePage& p) {
    std::vector<std::string> out;
    for (const auto& m : p.Messages) out.push_back(std::to_string(m.Seq) + ":" + m.Message);
    return out;
}

TEST_F(RelayMessages, ReachTheJobsAgentInOrderAndAHeldReadTheMomentOneArrives) {
    start({"--poll-wait", "20s"});
    auto info = Client{url(), "", "", "", relay->fingerprint()}.RelayFeatures();
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(std::ranges::count((*info)->Features, "client-messages"), 1);
    enrolPair();
    Job job = runningJob("ask before you write");

    for (int i = 1; i <= 3; ++i) {
        auto seq = remote.PostJobMessage(job.ID, "sealed-" + std::to_string(i));
        ASSERT_TRUE(seq) << seq.error().message();
        EXPECT_EQ(*seq, i);
    }
    auto all = readSoon(job.ID, 0);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->Status, jobStatus::running);
    EXPECT_EQ(texts(*all), (std::vector<std::string>{"1:sealed-1", "2:sealed-2", "3:sealed-3"}));
    auto rest = readSoon(job.ID, 2);
    ASSERT_TRUE(rest);
    EXPECT_EQ(texts(*rest), std::vector<std::string>{"3:sealed-3"});

    // Held with nothing new; a message posted meanwhile answers it.
    auto held = std::async(std::launch::async, [&] { return readSoon(job.ID, 3); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(remote.PostJobMessage(job.ID, "allow"));
    auto woken = held.get();
    ASSERT_TRUE(woken) << woken.error().message();
    EXPECT_EQ(texts(*woken), std::vector<std::string>{"4:allow"});

    // A read whose context ends is cut at once, whatever the relay holds.
    Context stop = Context::background();
    auto cut = std::async(std::launch::async, [&] { return agent.ReadJobMessages(stop, job.ID, 4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.cancel();
    ASSERT_EQ(cut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(cut.get());

    // The job's end answers a held read at once, with every message kept.
    auto ending = std::async(std::launch::async, [&] { return readSoon(job.ID, 4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SubmitResultRequest res;
    res.Output = "done";
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    auto ended = ending.get();
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(ended->Status, jobStatus::done);
    EXPECT_TRUE(ended->Messages.empty());
    EXPECT_EQ(texts(readSoon(job.ID, 0).value()).size(), 4u);
}

TEST_F(RelayMessages, OnlyTheSubmitterPostsOnlyTheJobsAgentReadsAndAnEndedJobTakesNone) {
    start();
    enrolPair();
    Job job = runningJob("refusals");
    Client other = enrol(mesh.bundle, "remote", "other");
    Client secondAgent = enrol(mesh.homeBundle, "agent", "second");
    test::meshInfo otherMesh = test::createMesh(dataDir(), url(), scratch());
    Client stranger = enrol(otherMesh.bundle, "remote", "stranger");
    auto ctx = Context::withTimeout(std::chrono::seconds(8));

    const struct {
        const char* what;
        std::string status;
        std::string want;
    } cases[] = {
        {"another device posts", statusOf(other.PostJobMessage(job.ID, "x")), "404"},
        {"the agent posts", statusOf(agent.PostJobMessage(job.ID, "x")), "404"},
        {"another mesh's device posts", statusOf(stranger.PostJobMessage(job.ID, "x")), "404"},
        {"a post to no such job", statusOf(remote.PostJobMessage("no-such-job", "x")), "404"},
        {"an empty message", statusOf(remote.PostJobMessage(job.ID, "")), "400"},
        {"another agent reads", statusOf(secondAgent.ReadJobMessages(ctx, job.ID, 0)), "403"},
        {"the submitter reads", statusOf(remote.ReadJobMessages(ctx, job.ID, 0)), "403"},
        {"a read of no such job", statusOf(agent.ReadJobMessages(ctx, "no-such-job", 0)), "404"},
        {"a read after a negative number", statusOf(agent.ReadJobMessages(ctx, job.ID, -1)), "400"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, c.want) << c.what;
    EXPECT_EQ(keptMessages(job.ID), "0");

    // A queued job takes messages for the agent it goes to; an ended one none.
    auto queued = remote.SubmitJob("not taken yet", "", "mock");
    ASSERT_FALSE(errorOf(queued));
    EXPECT_EQ(statusOf(remote.PostJobMessage(jobOf(queued).ID, "early")), "ok");
    ASSERT_FALSE(errorOf(remote.CancelJob(jobOf(queued).ID)));
    EXPECT_EQ(statusOf(remote.PostJobMessage(jobOf(queued).ID, "late")), "409");
    SubmitResultRequest res;
    res.Output = "done";
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    EXPECT_EQ(statusOf(remote.PostJobMessage(job.ID, "late")), "409");
}

TEST_F(RelayMessages, AJobTakesMessagesUpToItsBoundsAndTheAgentReadsThemAllInPages) {
    start();
    enrolPair();
    const std::string largest(64 * 1024, 'm');
    Job big = runningJob("large messages");
    EXPECT_EQ(statusOf(remote.PostJobMessage(big.ID, largest + "m")), "413");
    // 64 of the largest fill the 4 MiB a job keeps.
    for (int i = 1; i <= 64; ++i) ASSERT_EQ(statusOf(remote.PostJobMessage(big.ID, largest)), "ok") << i;
    EXPECT_EQ(statusOf(remote.PostJobMessage(big.ID, "m")), "413");
    int64_t after = 0;
    for (int round = 0; round < 10 && after < 64; ++round) {
        auto page = readSoon(big.ID, after);
        ASSERT_TRUE(page) << page.error().message();
        ASSERT_FALSE(page->Messages.empty());
        for (const auto& m : page->Messages) {
            EXPECT_EQ(m.Seq, after + 1);
            EXPECT_EQ(m.Message, largest);
            after = m.Seq;
        }
    }
    EXPECT_EQ(after, 64);

    // A thousand small ones fill the count; posted side by side, each gets
    // its own number.
    Job many = runningJob("many messages");
    std::vector<std::future<std::vector<int64_t>>> posters;
    for (int t = 0; t < 8; ++t)
        posters.push_back(std::async(std::launch::async, [&] {
            std::vector<int64_t> seqs;
            for (int i = 0; i < 125; ++i)
                if (auto seq = remote.PostJobMessage(many.ID, "d")) seqs.push_back(*seq);
            return seqs;
        }));
    std::vector<int64_t> seqs;
    for (auto& p : posters) std::ranges::copy(p.get(), std::back_inserter(seqs));
    std::ranges::sort(seqs);
    ASSERT_EQ(seqs.size(), 1000u);
    EXPECT_EQ(seqs.front(), 1);
    EXPECT_EQ(std::ranges::adjacent_find(seqs), seqs.end());
    EXPECT_EQ(seqs.back(), 1000);
    EXPECT_EQ(statusOf(remote.PostJobMessage(many.ID, "d")), "413");
}

TEST_F(RelayMessages, GoWithTheirJob) {
    start({"--poll-wait", "200ms", "--retention", "1s", "--sweep-interval", "100ms"});
    enrolPair();
    Job job = runningJob("forget me");
    ASSERT_TRUE(remote.PostJobMessage(job.ID, "deny"));
    ASSERT_TRUE(remote.PostJobMessage(job.ID, "allow"));
    SubmitResultRequest res;
    res.Output = "done";
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    EXPECT_EQ(keptMessages(job.ID), "2");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until && statusOf(errorOf(remote.GetJob(job.ID))) != "404")
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(statusOf(errorOf(remote.GetJob(job.ID))), "404");
    EXPECT_EQ(keptMessages(job.ID), "0");
}

}  // namespace
}  // namespace korvane
