// A client's side of approvals against the real relay: the home PC is played
// here at the protocol level (its own identity, polling and posting signed
// chunks), so every request, withdrawal and end is one the test chooses.
#include <gtest/gtest.h>

#include "app/trust/rules.hpp"
#include "web/approvals.hpp"
#include "web/handlers.hpp"
#include "mesh_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane::test {
namespace {

class clientApprovals : public meshTest {
protected:
    std::shared_ptr<const Client> provider;
    int64_t seq = 0;

    void SetUp() override {
        meshTest::SetUp();
        auto h = home->enroll({"provider", "", "", mesh.homeBundle, "home-pc", work, "", ""});
        ASSERT_TRUE(h) << h.error().message();
        // The real provider takes the introduction, then gives way to the test.
        ASSERT_TRUE(home->startProvider(true));
        auto inv = home->createInvite();
        ASSERT_TRUE(inv);
        auto c = client->enroll({"consumer", "", "", inv->text, "laptop", "", "", ""});
        ASSERT_TRUE(c) << c.error().message();
        ASSERT_TRUE(client->snapshot().cfg.Trust.HomeIntroduced);
        home->stopProvider();
        ASSERT_TRUE(eventually([&] { return home->liveLoops() == 0; }));
        provider = home->snapshot().cfg.Provider;
    }

    // The job the client sent, as the home PC opens it.
    std::pair<Job, admittedJob> take() {
        pollResult polled;
        EXPECT_TRUE(eventually([&] {
            polled = provider->PollJob();
            return gotJob(polled);
        }));
        auto admitted = admitSignedJob(home->snapshot().cfg.Trust, jobOf(polled).Prompt, Time::now().unixSeconds());
        EXPECT_TRUE(admitted) << (admitted ? "" : admitted.error().message());
        return {jobOf(polled), admitted ? *admitted : admittedJob{}};
    }

    void post(const Job& job, const std::string& sealed) {
        auto posted = provider->PostProgress(job.ID, ++seq, sealed, "", true);
        ASSERT_TRUE(posted) << posted.error().message();
    }
    void ask(const Job& job, const admittedJob& a, const std::string& request, const std::string& command) {
        signedApproval r{a.content.Nonce,
                         request,
                         "command",
                         "Bash",
                         command,
                         "app",
                         "",
                         "",
                         "to run the tests",
                         "",
                         {},
                         Time::now().unixSeconds() + 600};
        post(job, sealApproval(*provider, a.content.ReplyKey, r).value());
    }
    void withdraw(const Job& job, const admittedJob& a, const std::string& request) {
        post(job,
             sealWithdrawn(*provider, a.content.ReplyKey, {a.content.Nonce, request, "the agent withdrew it"}).value());
    }
    void say(const Job& job, const admittedJob& a, const std::string& text) {
        post(job, sealProgress(*provider, a.content.ReplyKey, {a.content.Nonce, seq + 1, text}).value());
    }
    void answer(const Job& job, const admittedJob& a, const std::string& output) {
        SubmitResultRequest res;
        res.Output = sealAnswer(*provider, a.content.ReplyKey, {a.content.Nonce, output, "", ""}).value();
        res.Encrypted = true;
        ASSERT_TRUE(provider->SubmitResult(job.ID, res, ""));
    }

    std::vector<std::string> open() {
        std::vector<std::string> out;
        for (const auto& a : client->snapshot().approvals) out.push_back(a.jobID + " " + a.request.id);
        return out;
    }
    static std::string rid(char c) { return std::string(32, c); }
};

TEST_F(clientApprovals, RequestsComeInWithoutAReaderAreDecidedOnceAndGoWithTheirJob) {
    auto sent = client->submitAsk("run the tests", "", "", "", "edits");
    ASSERT_TRUE(sent) << sent.error().message();
    auto [job, signer] = take();
    // The conversation's mode and the promise to answer travel signed.
    EXPECT_EQ(signer.content.Mode, "edits");
    EXPECT_TRUE(signer.content.Approvals);
    EXPECT_TRUE(client->snapshot().approvalsOK);

    say(job, signer, "looking at the tests\n");
    ask(job, signer, rid('a'), "npm test");
    ask(job, signer, rid('b'), "npm run lint");
    // Nobody reads the job: the client reads it by itself.
    ASSERT_TRUE(eventually([&] { return open().size() == 2; }, 15s)) << open().size();
    EXPECT_EQ(open(), (std::vector<std::string>{job.ID + " " + rid('a'), job.ID + " " + rid('b')}));
    const auto first = client->snapshot().approvals[0];
    EXPECT_EQ(first.conversation, sent->conversation);
    EXPECT_EQ(first.request.command, "npm test");
    EXPECT_EQ(first.request.folder, "app");
    EXPECT_EQ(first.request.reason, "to run the tests");
    EXPECT_GT(first.expires, 0);
    // As the local API writes them: empty fields left out.
    Json shown = approvalJson(first);
    EXPECT_EQ(shown["request"], rid('a'));
    EXPECT_EQ(shown["kind"], "command");
    EXPECT_EQ(shown["tool"], "Bash");
    EXPECT_FALSE(shown.contains("diff"));
    EXPECT_FALSE(shown.contains("options"));
    Json doc = parseJSONStrict(statusText(*client)).value();
    EXPECT_EQ(doc["approvals_waiting"], 2);
    EXPECT_EQ(doc["approvals_ok"], true);
    EXPECT_FALSE(doc.contains("approvals_text"));

    // The transcript keeps only text; the job's read lists its open requests.
    auto w = client->watchJob(job.ID, std::nullopt);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->progress, "looking at the tests\n");
    ASSERT_EQ(w->approvals.size(), 2u);

    approvalDecision deny{verdict::deny, "not now", {}};
    ASSERT_TRUE(client->decideApproval(job.ID, rid('b'), deny));
    EXPECT_EQ(client->decideApproval(job.ID, rid('b'), deny).error().kind(), errorKind::notFound);
    EXPECT_EQ(client->decideApproval(job.ID, rid('c'), deny).error().kind(), errorKind::notFound);
    auto messages = provider->ReadJobMessages(Context::withTimeout(5s), job.ID, 0);
    ASSERT_TRUE(messages) << messages.error().message();
    ASSERT_EQ(messages->Messages.size(), 1u);
    const std::string clientKey = signer.content.ClientKey;
    auto d = openDecision(*provider, clientKey, signer.content.Nonce, messages->Messages[0].Message);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->Request, rid('b'));
    EXPECT_EQ(d->Decision, "deny");
    EXPECT_EQ(d->Reason, "not now");

    withdraw(job, signer, rid('a'));
    ASSERT_TRUE(client->watchJob(job.ID, w->progressSeq));
    EXPECT_TRUE(open().empty());

    // A request still open when the job ends goes with it; read again from
    // the start, nothing settled opens again.
    ask(job, signer, rid('c'), "rm -rf build");
    ASSERT_TRUE(eventually([&] { return open().size() == 1; }, 15s));
    answer(job, signer, "done");
    auto ended = client->watchJob(job.ID, std::nullopt);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->job.Status, jobStatus::done);
    EXPECT_TRUE(ended->approvals.empty());
    EXPECT_TRUE(open().empty());
    EXPECT_EQ(client->decideApproval(job.ID, rid('c'), deny).error().kind(), errorKind::notFound);

    // A follow-up without a mode keeps the conversation's.
    auto again = client->submitAsk("and now?", "", "", sent->conversation);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(take().second.content.Mode, "edits");
    EXPECT_EQ(client->conversations().find(sent->conversation)->mode, "edits");
}

TEST_F(clientApprovals, ADecisionForAJobTheRelayHasEndedIsAConflictAndTheRequestGoes) {
    auto sent = client->submitAsk("run the tests", "", "");
    ASSERT_TRUE(sent);
    auto [job, signer] = take();
    EXPECT_EQ(signer.content.Mode, "ask");  // a new conversation's default
    ask(job, signer, rid('a'), "npm test");
    ASSERT_TRUE(eventually([&] {
        auto w = client->watchJob(job.ID, std::nullopt);
        return w && w->approvals.size() == 1;
    }));
    // Ended on the relay before this client has read the end (a face read it
    // just now, so nothing reads it in the background meanwhile).
    answer(job, signer, "done without it");
    auto late = client->decideApproval(job.ID, rid('a'), {verdict::allow, "", {}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), errorKind::conflict) << late.error().message();
    EXPECT_TRUE(open().empty());
}

}  // namespace
}  // namespace korvane::test
