// Interoperability of trust version 1 with an independent implementation:
// vectors made by tools/gen_trust_vectors.py with Python's cryptography package.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "protocol/signed_content.hpp"
#include "protocol/signed_message.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using nlohmann::json;

// Marks the test as failed when the file is missing or empty, and then parses {} because parsing
// an empty text would throw.
json vectors() {
    const std::string text = test::readFile(test::sourcePath("tests/protocol/data/trust_vectors.json"));
    if (text.empty()) ADD_FAILURE() << "missing trust_vectors.json";
    return json::parse(text.empty() ? "{}" : text);
}

// The signer field is an index into the shared keys list, so a vector names its key by position;
// which picks the public or the private half.
std::string keyOf(const json& doc, const json& part, const char* which = "public") {
    return doc["keys"][part["signer"].get<int>()][which].get<std::string>();
}

TEST(TrustVectors, KeysFingerprintsAndCodesMatch) {
    const json doc = vectors();
    ASSERT_EQ(doc["keys"].size(), 3u);
    // Each public key is derived here from the stored private key, and the fingerprint and safety
    // code from that derived key, so a wrong derivation shows in all three comparisons.
    for (const auto& k : doc["keys"]) {
        auto pub = signingPublicKey(k["private"].get<std::string>());
        ASSERT_TRUE(pub) << pub.error().message();
        EXPECT_EQ(*pub, k["public"].get<std::string>());
        EXPECT_EQ(keyFingerprint(*pub), k["fingerprint"].get<std::string>());
        EXPECT_EQ(safetyCode(*pub), k["safety_code"].get<std::string>());
    }
}

TEST(TrustVectors, SignaturesAreIdenticalAndVerifyBothWays) {
    const json doc = vectors();
    ASSERT_EQ(doc["signatures"].size(), 4u);
    for (const auto& s : doc["signatures"]) {
        const auto& k = doc["keys"][s["key"].get<int>()];
        const std::string msg = base64Decode(s["message_b64"].get<std::string>()).value();
        auto sig = signMessage(k["private"].get<std::string>(), msg);
        ASSERT_TRUE(sig);
        EXPECT_EQ(*sig, s["signature"].get<std::string>());  // Ed25519 is deterministic
        EXPECT_TRUE(verifySignature(k["public"].get<std::string>(), msg, s["signature"].get<std::string>()));
        EXPECT_FALSE(verifySignature(k["public"].get<std::string>(), msg + "x", s["signature"].get<std::string>()));
        // The next key in the list must refuse the signature; the modulo wraps key 2 round to key
        // 0, which relies on the list holding three keys.
        const auto& other = doc["keys"][(s["key"].get<int>() + 1) % 3];
        EXPECT_FALSE(verifySignature(other["public"].get<std::string>(), msg, s["signature"].get<std::string>()));
    }
}

TEST(TrustVectors, OpensAndVerifiesTheSealedSignedJob) {
    const json doc = vectors();
    const json& v = doc["job"];
    // The order follows a receiver: open the seal with the sealing key, split the frame, verify
    // the signature with the signer's public key, and only then read the content.
    auto plain = DecryptWith(v["sealing_private"].get<std::string>(), v["sealed"].get<std::string>());
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, v["text"].get<std::string>());
    auto m = decodeSigned(*plain);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->kind, "job");
    EXPECT_EQ(m->content, v["content"].get<std::string>());
    EXPECT_TRUE(verifySigned(*m, keyOf(doc, v)));
    signedJob job;
    ASSERT_TRUE(decodeContent(m->content, job));
    EXPECT_EQ(job.Prompt, "list the files, then run the tests ✓");
    EXPECT_EQ(job.Cwd, "sub/dir");
    EXPECT_EQ(job.Agent, "claude");
    EXPECT_EQ(job.Time, 1765000000);
    // The content names the key that signed it, which ties the claimed client to the signature.
    EXPECT_EQ(job.ClientKey, keyOf(doc, v));
    // The same content signed here gives the same signature over the same bytes.
    auto ours = encodeSigned("job", m->content, keyOf(doc, v, "private"));
    ASSERT_TRUE(ours);
    auto back = decodeSigned(*ours);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sig, m->sig);
}

TEST(TrustVectors, IntroductionMacAndAnswerVerify) {
    const json doc = vectors();
    auto intro = decodeSigned(doc["intro"]["text"].get<std::string>());
    ASSERT_TRUE(intro) << intro.error().message();
    signedIntro content;
    ASSERT_TRUE(decodeContent(intro->content, content));
    // The introduction carries its secret as base64 inside the content, while verifyMac takes the
    // raw bytes. The MAC and the signature are checked separately: the first needs the secret, the
    // second the signer's public key.
    const std::string secret = base64Decode(content.Secret).value();
    EXPECT_TRUE(verifyMac(*intro, secret));
    EXPECT_FALSE(verifyMac(*intro, std::string(32, 'x')));
    EXPECT_TRUE(verifySigned(*intro, keyOf(doc, doc["intro"])));

    auto answer = decodeSigned(doc["answer"]["text"].get<std::string>());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(verifySigned(*answer, keyOf(doc, doc["answer"])));
    signedAnswer a;
    ASSERT_TRUE(decodeContent(answer->content, a));
    EXPECT_EQ(a.Output, "3 files; tests pass");
    // A signature never carries over to another kind of message.
    signedMessage asJob = *answer;
    // Content and signature stay as they were, so the refusal shows that the signature covers the
    // kind as well.
    asJob.kind = "job";
    EXPECT_FALSE(verifySigned(asJob, keyOf(doc, doc["answer"])));
}

// A running job's exchange: each verifies under its signer only, decodes, and
// written again here gives the same content (the same keys, order and
// omissions), so what one side signs is what the other reads.
TEST(TrustVectors, ApprovalWithdrawalAndDecisionVerifyAndReadTheSame) {
    const json doc = vectors();
    // kind is both the key in the vectors and the kind expected in the frame. content arrives as
    // an empty record whose type picks the decoder, and fields then checks the values read. A
    // failed ASSERT leaves only this lambda, so the remaining kinds are still checked.
    auto check = [&](const char* kind, auto content, auto&& fields) {
        SCOPED_TRACE(kind);
        const json& v = doc[kind];
        auto m = decodeSigned(v["text"].get<std::string>());
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->kind, kind);
        EXPECT_TRUE(verifySigned(*m, keyOf(doc, v)));
        // Key 2 signed none of these three vectors, so it must not verify them.
        EXPECT_FALSE(verifySigned(*m, doc["keys"][2]["public"].get<std::string>()));
        ASSERT_TRUE(decodeContent(m->content, content));
        EXPECT_EQ(encodeContent(content), v["content"].get<std::string>());
        // A job is referred to by the nonce in its signed content, so all three records must carry
        // the nonce of the job vector.
        EXPECT_EQ(content.Job, json::parse(doc["job"]["content"].get<std::string>())["nonce"].get<std::string>());
        fields(content);
    };
    check("approval", signedApproval{}, [](const signedApproval& a) {
        EXPECT_EQ(a.Kind, "edit");
        EXPECT_EQ(a.Diff, "+ready ✓\n");
        EXPECT_EQ(a.Expires, 1765000600);
        EXPECT_TRUE(a.Command.empty());
    });
    check("withdrawn", signedWithdrawn{}, [](const signedWithdrawn& w) { EXPECT_EQ(w.Why, "the agent withdrew it"); });
    check("decision", signedDecision{}, [](const signedDecision& d) {
        EXPECT_EQ(d.Decision, "allow-conversation");
        EXPECT_EQ(d.Answers, (std::vector<std::string>{"yes", "später"}));
    });
}

}  // namespace
}  // namespace korvane
