// The store's rules, the same for every store: which agent a job is bound to
// and handed to, what a revocation ends, leases and the sweep, and the pages
// of progress and client messages.
#include <gtest/gtest.h>

#include "relay/store/store_cases.hpp"

namespace korvane {
namespace {

using namespace relay;

Job jobNamed(relayStore& s, const std::string& id) {
    auto found = s.findJob(id);
    if (!found || !*found) return Job{};
    return (*found)->job;
}

std::string seqsOf(const std::vector<ProgressChunk>& chunks) {
    std::string out;
    for (const auto& c : chunks) out += std::to_string(c.Seq) + ":" + c.Chunk + " ";
    return out;
}

resultOutcome answer(relayStore& s, const std::string& id, const std::string& agent, const std::string& error = "") {
    SubmitResultRequest res;
    res.Output = "answer of " + id;
    res.Error = error;
    res.Used.CostUSD = 0.125;
    auto r = waitFor<resultOutcome>(
        [&](storeDone<resultOutcome> done) { s.saveResult(id, "m", agent, res, Time::now().unixNanos(), done); });
    return r ? *r : resultOutcome::notFound;
}

TEST_P(Store, JobsAreBoundToTheirAgentAndEndWithItsRevocation) {
    auto s = open();
    // Hashes are bytes, zeros and all.
    const meshCodes codes{std::string("\0\xff\x01pair", 7), std::string("a\0b", 3)};
    ASSERT_TRUE(s->createMesh("m", codes, 1));
    auto kept = s->codesOf("m");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->pairingHash, codes.pairingHash);
    EXPECT_EQ((*kept)->agentHash, codes.agentHash);

    auto keyless = newDevice("a2", "m", "agent", 20);
    keyless.publicKey = "";
    keyless.tokenHash = std::string("\0tok", 4);
    for (const auto& d : {newDevice("a1", "m", "agent", 10), keyless, newDevice("r", "m", "remote", 30)})
        ASSERT_TRUE(s->addDevice(d, false, 10));
    auto listed = s->listDevices("m");
    ASSERT_TRUE(listed);
    std::string order;
    for (const auto& d : *listed) order += d.id + " ";
    EXPECT_EQ(order, "a2 a1 r ") << "agents first, newest first";
    auto a2 = s->findDevice("a2");
    ASSERT_TRUE(a2 && *a2);
    EXPECT_EQ((*a2)->tokenHash, keyless.tokenHash);

    // A sealed prompt goes to the first agent with a key; an addressed one
    // to its agent alone, which must be a live agent of the mesh.
    auto sealed = newJob("sealed", "m", "r");
    sealed.promptEncrypted = true;
    EXPECT_EQ(submit(*s, sealed), "queued");
    EXPECT_EQ(jobNamed(*s, "sealed").ID, "sealed");
    EXPECT_EQ((*s->findJob("sealed"))->targetDeviceID, "a1");
    auto addressed = newJob("to-a2", "m", "r");
    addressed.targetDeviceID = "a2";
    EXPECT_EQ(submit(*s, addressed), "queued");
    for (const char* target : {"r", "nobody"}) {
        auto wrong = newJob(std::string("to-") + target, "m", "r");
        wrong.targetDeviceID = target;
        EXPECT_EQ(submit(*s, wrong), "noSuchAgent") << target;
    }
    EXPECT_EQ(submit(*s, newJob("third", "m", "r"), {10, 2}), "deviceShareFull");
    EXPECT_EQ(submit(*s, newJob("third", "m", "r"), {2, 10}), "queueFull");
    EXPECT_EQ(submit(*s, newJob("open", "m", "r")), "queued");

    EXPECT_EQ(take(*s, "m", "a2"), "to-a2");
    EXPECT_EQ(take(*s, "m", "a2"), "open");
    EXPECT_EQ(take(*s, "m", "a2"), "");
    EXPECT_EQ(submit(*s, newJob("later-for-a1", "m", "r"), {10, 10}), "queued");
    EXPECT_EQ(take(*s, "m", "a1"), "sealed");

    // Revoking a1 fails what it ran and what was left for it alone.
    auto bound = newJob("bound-a1", "m", "r");
    bound.targetDeviceID = "a1";
    EXPECT_EQ(submit(*s, bound), "queued");
    ASSERT_TRUE(s->revokeDevice("a1", 50).value_or(false));
    EXPECT_FALSE(s->revokeDevice("a1", 60).value_or(true));
    Job ran = jobNamed(*s, "sealed"), left = jobNamed(*s, "bound-a1");
    EXPECT_EQ(ran.Status, jobStatus::failed);
    EXPECT_EQ(ran.Error, kUnansweredError);
    EXPECT_EQ(ran.EndedBy, endedByRelay);
    EXPECT_EQ(left.Error, kUnclaimedError);
    EXPECT_EQ(jobNamed(*s, "later-for-a1").Status, jobStatus::queued);
    EXPECT_EQ(take(*s, "m", "a1"), "") << "a revoked agent is handed nothing";

    // A replacing join revokes the live agents, and they make room for it.
    auto joined = s->addDevice(newDevice("a3", "m", "agent", 70), true, 2);
    ASSERT_TRUE(joined);
    EXPECT_FALSE(joined->meshFull);
    EXPECT_EQ(joined->revoked, std::vector<std::string>{"a2"});
    auto full = s->addDevice(newDevice("r2", "m", "remote", 80), false, 2);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->meshFull);
    auto meshes = s->listMeshes();
    ASSERT_TRUE(meshes && meshes->size() == 1);
    EXPECT_EQ((*meshes)[0].liveDevices, 2);
    EXPECT_EQ((*meshes)[0].queuedJobs, 1);  // later-for-a1

    // The answer of a running job, from its agent only.
    EXPECT_EQ(take(*s, "m", "a3"), "later-for-a1");
    EXPECT_EQ(answer(*s, "later-for-a1", "r"), resultOutcome::notAssigned);
    EXPECT_EQ(answer(*s, "no-such-job", "a3"), resultOutcome::notFound);
    EXPECT_EQ(answer(*s, "later-for-a1", "a3"), resultOutcome::saved);
    EXPECT_EQ(answer(*s, "later-for-a1", "a3"), resultOutcome::notRunning);
    Job done = jobNamed(*s, "later-for-a1");
    EXPECT_EQ(done.Status, jobStatus::done);
    EXPECT_EQ(done.Output, "answer of later-for-a1");
    EXPECT_EQ(done.Used.CostUSD, 0.125);
}

TEST_P(Store, ALeaseThatRunsOutRequeuesOnceAndTheSweepEndsTheRest) {
    auto s = open();
    ASSERT_TRUE(s->createMesh("m", {"h", ""}, 1));
    ASSERT_TRUE(s->addDevice(newDevice("a", "m", "agent"), false, 10));
    ASSERT_TRUE(s->addDevice(newDevice("r", "m", "remote"), false, 10));
    const int64_t t0 = Time::now().unixNanos();
    for (const char* id : {"lost", "given-back", "cancelled"}) ASSERT_EQ(submit(*s, newJob(id, "m", "r")), "queued");
    for (const char* id : {"lost", "given-back", "cancelled"}) ASSERT_EQ(take(*s, "m", "a", t0), id);

    // Given back: queued again, and the hand-out does not count.
    EXPECT_TRUE(s->releaseJob("given-back", "m", "a", t0).value_or(false));
    EXPECT_FALSE(s->releaseJob("given-back", "m", "a", t0).value_or(true));
    EXPECT_EQ(take(*s, "m", "a", t0), "given-back");
    EXPECT_EQ(s->cancelJob("cancelled", "m", "r", "proof", t0).value_or(cancelOutcome::notFound), cancelOutcome::marked);

    auto first = s->sweep(t0 + 10, t0 + 1, 0, 0);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->requeued, 2);    // lost, given-back
    EXPECT_EQ(first->unanswered, 1);  // cancelled
    EXPECT_EQ(jobNamed(*s, "cancelled").Error, cancelledByClient);
    EXPECT_EQ(jobNamed(*s, "given-back").Status, jobStatus::queued);

    // Handed out a second time and lost again: it fails.
    EXPECT_EQ(take(*s, "m", "a", t0 + 20), "lost");
    auto second = s->sweep(t0 + 30, t0 + 21, 0, 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->unanswered, 1);
    EXPECT_EQ(jobNamed(*s, "lost").Error, kUnansweredError);

    // Queued too long, finished long ago, revoked long ago.
    ASSERT_TRUE(s->revokeDevice("r", t0 + 40));
    auto third = s->sweep(t0 + 50, 0, Time::now().unixNanos() + 1, t0 + 45);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->unclaimed, 1);  // given-back
    EXPECT_EQ(third->deleted, 2);    // lost, cancelled
    EXPECT_EQ(third->devicesDeleted, 1);
    EXPECT_EQ(jobNamed(*s, "given-back").Error, kUnclaimedError);
    EXPECT_FALSE(s->findJob("lost").value_or(std::nullopt));
    EXPECT_FALSE(s->findDevice("r").value_or(std::nullopt));

    // A job its client cancelled and its agent gives back ends as cancelled.
    ASSERT_TRUE(s->addDevice(newDevice("r2", "m", "remote"), false, 10));
    ASSERT_EQ(submit(*s, newJob("stop-me", "m", "r2")), "queued");
    ASSERT_EQ(take(*s, "m", "a"), "stop-me");
    ASSERT_EQ(s->cancelJob("stop-me", "m", "r2", "", t0).value_or(cancelOutcome::notFound), cancelOutcome::marked);
    EXPECT_TRUE(s->releaseJob("stop-me", "m", "a", t0).value_or(false));
    EXPECT_EQ(jobNamed(*s, "stop-me").Error, cancelledByClient);
}

TEST_P(Store, ProgressAndMessagesComeInPagesThatNeverEndEarly) {
    auto s = open();
    ASSERT_TRUE(s->createMesh("m", {"h", ""}, 1));
    ASSERT_TRUE(s->addDevice(newDevice("a", "m", "agent"), false, 10));
    ASSERT_TRUE(s->addDevice(newDevice("r", "m", "remote"), false, 10));
    ASSERT_EQ(submit(*s, newJob("j", "m", "r")), "queued");
    ASSERT_EQ(take(*s, "m", "a"), "j");
    const int64_t now = Time::now().unixNanos();
    auto post = [&](int64_t seq, const std::string& chunk) {
        auto r = s->addProgress("j", "m", "a", ProgressPost{seq, chunk, false}, 12, now);
        return r ? r->outcome : progressOutcome::notFound;
    };
    EXPECT_EQ(post(1, "aaaa"), progressOutcome::saved);
    EXPECT_EQ(post(2, "bbbb"), progressOutcome::saved);
    EXPECT_EQ(post(2, "bbbb"), progressOutcome::saved);  // a repeat, stored once
    EXPECT_EQ(post(3, "cc"), progressOutcome::saved);
    EXPECT_EQ(post(4, "ddd"), progressOutcome::full);
    EXPECT_EQ(s->addProgress("j", "m", "r", ProgressPost{5, "x", false}, 12, now)->outcome,
              progressOutcome::notAssigned);

    auto page = [&](int64_t after, size_t maxBytes) {
        auto r = s->readProgress("j", "m", "r", after, maxBytes);
        if (!r || !*r) return std::string("none");
        return std::string(jobStatusText((*r)->status)) + " " + seqsOf((*r)->chunks);
    };
    EXPECT_EQ(page(0, 5), "running 1:aaaa 2:bbbb ");
    EXPECT_EQ(page(0, 1), "running 1:aaaa ");
    EXPECT_EQ(page(1, 100), "running 2:bbbb 3:cc ");
    EXPECT_EQ(s->readProgress("j", "m", "a", 0, 100).value_or(std::nullopt), std::nullopt) << "not the agent's job";

    // Messages: numbered from 1, within their bounds, for its agent only.
    auto say = [&](const std::string& text) {
        auto r = s->addJobMessage("j", "m", "r", text, {3, 10});
        return r ? std::to_string(static_cast<int>(r->outcome)) + "/" + std::to_string(r->seq) : "error";
    };
    EXPECT_EQ(say("one"), "0/1");
    EXPECT_EQ(say("two"), "0/2");
    EXPECT_EQ(say("too long!"), "3/0");  // bytes: full
    EXPECT_EQ(say("3"), "0/3");
    EXPECT_EQ(say("4"), "3/0");  // count: full
    auto messages = s->readJobMessages("j", "m", "a", 1, 3);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->messages.size(), 1u);
    EXPECT_EQ(messages->messages[0].Message, "two");
    EXPECT_EQ(s->readJobMessages("j", "m", "r", 0, 100)->access, messageAccess::notAssigned);

    // An ended job: a page cut short still says running, the whole one done.
    ASSERT_EQ(answer(*s, "j", "a"), resultOutcome::saved);
    EXPECT_EQ(page(0, 5), "running 1:aaaa 2:bbbb ");
    EXPECT_EQ(page(0, 100), "done 1:aaaa 2:bbbb 3:cc ");
    EXPECT_EQ(say("late"), "2/0");

    // A run after a lease ran out numbers its chunks after the runs before.
    ASSERT_EQ(submit(*s, newJob("k", "m", "r")), "queued");
    ASSERT_EQ(take(*s, "m", "a", now), "k");
    ASSERT_TRUE(s->addProgress("k", "m", "a", ProgressPost{1, "first run", false}, 100, now));
    ASSERT_TRUE(s->sweep(now + 10, now + 1, 0, 0));
    ASSERT_EQ(take(*s, "m", "a", now + 20), "k");
    ASSERT_TRUE(s->addProgress("k", "m", "a", ProgressPost{1, "second run", false}, 100, now + 20));
    auto both = s->readProgress("k", "m", "r", 0, 100);
    ASSERT_TRUE(both && *both);
    EXPECT_EQ(seqsOf((*both)->chunks), "1:first run 2:second run ");
}

}  // namespace
}  // namespace korvane
