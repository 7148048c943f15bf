// Permission modes end to end: a trusted client's signed job names its mode,
// and the home PC runs it at most at its ceiling, and read only where nobody
// can be asked, saying so at the end of the answer.
#include <gtest/gtest.h>

#include "app/trust.hpp"
#include "mesh_fixture.hpp"

namespace korvane::test {
namespace {

class Approvals : public meshTest {
protected:
    void SetUp() override {
        meshTest::SetUp();
        auto h = home->enroll({"provider", "", "", mesh.homeBundle, "home-pc", work, "", ""});
        ASSERT_TRUE(h) << h.error().message();
        auto inv = home->createInvite();
        ASSERT_TRUE(inv) << inv.error().message();
        auto c = client->enroll({"consumer", "", "", inv->text, "laptop", "", "", ""});
        ASSERT_TRUE(c) << c.error().message();
        ASSERT_TRUE(home->startProvider(true));
    }

    // The client's own signed job asking for `mode`; its answer's text.
    std::string answerTo(const std::string& mode, bool approvals) {
        const auto consumer = client->snapshot().cfg.Consumer;
        signedJob content{"hello home", "sub", "mock", "", 0, "", "", "", mode, approvals};
        std::string nonce;
        auto sealed = sealJobFor(*consumer, home->snapshot().cfg.Provider->PublicKey(), content, home->clock(), nonce);
        if (!sealed) return "not sealed: " + sealed.error().message();
        auto sent = consumer->SubmitSealedJob(*sealed);
        if (sent.err) return "not sent: " + sent.err->message();
        Job last;
        eventually([&] {
            auto j = client->getJob(sent.job.ID);
            if (j) last = *j;
            return j && (j->Status == "done" || j->Status == "failed");
        });
        EXPECT_EQ(last.Status, "done") << last.Error;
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
