// Permission modes end to end: a trusted client's signed job names its mode,
// and the home PC runs it at most at its ceiling, and read only where nobody
// can be asked, saying so at the end of the answer.
#include <gtest/gtest.h>

#include "app/trust/rules.hpp"
#include "mesh_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane::test {
namespace {

class Approvals : public meshTest {
protected:
    void SetUp() override {
        meshTest::SetUp();
        enrolTrusted(mesh.homeBundle);
    }

    // The client's own signed job asking for `mode`; its answer's text.
    std::string answerTo(const std::string& mode, bool approvals) {
        const auto consumer = client->snapshot().cfg.Consumer;
        signedJob content{"hello home", "sub", "mock", "", 0, "", "", "", mode, approvals};
        std::string nonce;
        auto sealed = sealJobFor(*consumer, home->snapshot().cfg.Provider->PublicKey(), content, home->clock(), nonce);
        if (!sealed) return "not sealed: " + sealed.error().message();
        auto sent = consumer->SubmitSealedJob(*sealed);
        if (errorOf(sent)) return "not sent: " + errorOf(sent)->message();
        Job last;
        eventually([&] {
            auto j = client->getJob(jobOf(sent).ID);
            if (j) last = *j;
            return j && (j->Status == jobStatus::done || j->Status == jobStatus::failed);
        });
        EXPECT_EQ(last.Status, jobStatus::done) << last.Error;
        return last.Output;
    }
};

TEST_F(Approvals, TheAnswerSaysWhenTheJobRanWithLessThanItAsked) {
    ASSERT_TRUE(home->setModeCeiling(permissionMode::readOnly));
    struct tcase {
        const char* mode;
        bool approvals;
        std::string note;
    } cases[] = {
        {"ask", true, "(ran as \"read only\": the most a remote question may do on this home PC)"},
        {"full-auto", false, "(ran as \"read only\": the most a remote question may do on this home PC)"},
        {"read-only", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string out = answerTo(c.mode, c.approvals);
        EXPECT_NE(out.find("home agent received: \"hello home\""), std::string::npos) << out;
        if (c.note.empty()) EXPECT_EQ(out.find("(ran "), std::string::npos) << out;
        else EXPECT_TRUE(out.ends_with("\n\n" + c.note)) << out;
    }

    ASSERT_TRUE(home->setModeCeiling(permissionMode::edits));
    const std::string out = answerTo("edits", false);
    EXPECT_TRUE(out.ends_with("\n\n(ran read only: this client cannot answer the agent's requests)")) << out;
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// The whole path with korvane's own client: the home PC's mock wants to
// write mock-note.txt, the request reaches the client as an open approval,
// and the client's decision reaches the mock.
class MockAsks : public Approvals {
protected:
    std::filesystem::path note() const { return std::filesystem::path(work) / "mock-note.txt"; }

    // The job's open request, read as a face that shows the job reads it.
    std::optional<openApproval> waiting(const askedJob& asked) { return waitingIn(asked.job.ID); }
    // The client's one open request of a job that no face reads: the
    // client's own reads in the background bring it in.
    std::optional<openApproval> waitingUnattended() {
        std::optional<openApproval> got;
        eventually([&] {
            auto v = client->snapshot();
            if (!v.approvals.empty()) got = v.approvals.front();
            return got.has_value();
        });
        return got;
    }
    Job decideAndEnd(const askedJob& asked, verdict v, const std::string& reason = {}) {
        auto open = waiting(asked);
        EXPECT_TRUE(open) << "no request reached the client";
        if (!open) return {};
        EXPECT_EQ(open->jobID, asked.job.ID);
        EXPECT_EQ(open->request.file, "mock-note.txt");
        auto sent = client->decideApproval(open->jobID, open->request.id, {v, reason, {}});
        EXPECT_TRUE(sent) << sent.error().message();
        return ended(asked.job.ID, 30s);
    }
};

TEST_F(MockAsks, AnAllowedWriteIsWrittenAndADeniedOneIsNot) {
    auto allowed = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(allowed) << allowed.error().message();
    Job done = decideAndEnd(*allowed, verdict::allow);
    EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
    EXPECT_NE(done.Output.find("wrote mock-note.txt"), std::string::npos) << done.Output;
    EXPECT_TRUE(std::filesystem::exists(note()));
    EXPECT_GE(countLines(*home, "allowed by laptop: \"mock-note.txt\""), 1u);
    EXPECT_TRUE(client->snapshot().approvals.empty());

    std::filesystem::remove(note());
    auto denied = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(denied);
    done = decideAndEnd(*denied, verdict::deny, "not today");
    EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
    EXPECT_NE(done.Output.find("not today"), std::string::npos) << done.Output;
    EXPECT_FALSE(std::filesystem::exists(note()));
    EXPECT_GE(countLines(*home, "denied by laptop: \"mock-note.txt\""), 1u);
}

TEST_F(MockAsks, AllowedForTheConversationIsNotAskedAgainThereButIsElsewhere) {
    auto first = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(first);
    EXPECT_EQ(decideAndEnd(*first, verdict::allowForConversation).Status, jobStatus::done);
    std::filesystem::remove(note());

    auto again = client->submitAsk("write it again", "", "", first->conversation);
    ASSERT_TRUE(again);
    Job done = ended(again->job.ID, 30s);
    EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
    EXPECT_TRUE(std::filesystem::exists(note())) << done.Output;
    std::filesystem::remove(note());

    auto elsewhere = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(waitingUnattended()) << "a new conversation was not asked";
    EXPECT_EQ(decideAndEnd(*elsewhere, verdict::deny).Status, jobStatus::done);
    EXPECT_FALSE(std::filesystem::exists(note()));
}

// The modes that ask nothing, and the ceiling over them.
TEST_F(MockAsks, ModesThatAskNothing) {
    struct tcase {
        const char* mode;
        permissionMode ceiling;
        bool written;
        std::string said;
    } cases[] = {
        {"read-only", permissionMode::edits, false, "the conversation is read only"},
        {"edits", permissionMode::edits, true, "wrote mock-note.txt"},
        {"full-auto", permissionMode::fullAuto, true, "wrote mock-note.txt"},
        {"full-auto", permissionMode::edits, true,
         "(ran as \"edits allowed\": the most a remote question may do on this home PC)"},
        {"edits", permissionMode::readOnly, false,
         "(ran as \"read only\": the most a remote question may do on this home PC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " under " + std::string(modeName(c.ceiling)));
        ASSERT_TRUE(home->setModeCeiling(c.ceiling));
        std::filesystem::remove(note());
        auto asked = client->submitAsk("write a note", "", "", "", c.mode);
        ASSERT_TRUE(asked);
        Job done = ended(asked->job.ID, 30s);
        EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
        EXPECT_NE(done.Output.find(c.said), std::string::npos) << done.Output;
        EXPECT_EQ(std::filesystem::exists(note()), c.written);
        EXPECT_TRUE(client->snapshot().approvals.empty());
    }
}

// A home PC whose requests wait a short time for their decision.
class MockAsksBriefly : public MockAsks {
protected:
    void SetUp() override {
        homeTuning.provider.approvalWait = 1500ms;
        MockAsks::SetUp();
    }
};

TEST_F(MockAsksBriefly, ARequestNobodyAnswersIsDeniedAfterTheLimit) {
    auto asked = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(waiting(*asked));
    Job done = ended(asked->job.ID, 30s);
    EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
    EXPECT_NE(done.Output.find("nobody answered"), std::string::npos) << done.Output;
    EXPECT_FALSE(std::filesystem::exists(note()));
    EXPECT_TRUE(eventually([&] { return client->snapshot().approvals.empty(); }));
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A cancel while a request waits takes the request back on the client, and
// the next question's request comes in as any other.
TEST_F(MockAsks, ACancelWithdrawsTheRequestAndTheNextQuestionAsksAgain) {
    auto first = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waiting(*first));
    ASSERT_TRUE(client->cancelJob(first->job.ID));
    EXPECT_EQ(ended(first->job.ID, 30s).Status, jobStatus::failed);
    EXPECT_TRUE(eventually([&] { return client->snapshot().approvals.empty(); }));

    auto second = client->submitAsk("write a note", "", "", "", "ask");
    ASSERT_TRUE(second);
    Job done = decideAndEnd(*second, verdict::allow);
    EXPECT_EQ(done.Status, jobStatus::done) << done.Error;
    EXPECT_TRUE(std::filesystem::exists(note()));
}

}  // namespace
}  // namespace korvane::test
