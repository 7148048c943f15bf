// Invites and signed messages of trust version 1: what the decoders take and
// what they refuse.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "protocol/invite.hpp"
#include "protocol/signed_content.hpp"
#include "protocol/signed_message.hpp"

namespace korvane {
namespace {

// n counts the bytes before encoding, so b64Of(32, 's') is a text that decodes to exactly 32
// bytes; the tests vary n to reach the length checks.
std::string b64Of(size_t n, char c) { return base64Encode(std::string(n, c)); }

// Every field passes DecodeInvite, so a test that changes one field knows that this field caused
// the refusal. The two keys are made afresh on each call, so comparisons need one stored sample,
// not two calls.
Invite sampleInvite() {
    Invite inv;
    inv.Bundle = {"https://relay.example:8443", "mesh-1", "pair-1", std::string(64, 'a')};
    inv.HomeKey = signingPublicKey(generateSigningKey().value()).value();
    inv.HomeSealKey = PublicKeyFor(GeneratePrivateKey().value()).value();
    inv.Secret = b64Of(32, 's');
    inv.Expires = 1765000000;
    return inv;
}

TEST(Invite, RoundTripsAndIsTellableFromABundle) {
    const Invite inv = sampleInvite();
    const std::string text = inv.Encode();
    ASSERT_TRUE(text.starts_with("korvane2."));
    EXPECT_TRUE(looksLikeInvite("  " + text + "\n"));
    EXPECT_FALSE(looksLikeInvite(inv.Bundle.Encode()));
    auto back = DecodeInvite(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Bundle, inv.Bundle);
    EXPECT_EQ(back->HomeKey, inv.HomeKey);
    EXPECT_EQ(back->HomeSealKey, inv.HomeSealKey);
    EXPECT_EQ(back->Secret, inv.Secret);
    EXPECT_EQ(back->Expires, inv.Expires);
    EXPECT_EQ(back->HomeDeviceID, "");
    // The home PC's device id is added, and left out when empty: invites of
    // either kind read in both directions.
    EXPECT_EQ(base64URLDecode(text.substr(9)).value().find("home_device_id"), std::string::npos);
    Invite withID = inv;
    withID.HomeDeviceID = "0123456789abcdef";
    auto read = DecodeInvite(withID.Encode());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->HomeDeviceID, "0123456789abcdef");
}

TEST(Invite, RefusesDamagedInvites) {
    const Invite good = sampleInvite();
    // Each change is made to a new copy of good, so damage does not add up from case to case.
    auto with = [&](auto change) {
        Invite i = good;
        change(i);
        return i.Encode();
    };
    // The first four texts are put together by hand: nothing after the prefix, characters outside
    // base64url, an array for an object, and text where expires needs a number. Then come single
    // bad fields, such as a secret of 16 bytes instead of 32 or a device id of 65 characters, and
    // last a text of 9009 characters.
    const std::string cases[] = {
        "korvane2.",
        "korvane2.!!!",
        "korvane2." + base64URLEncode("[1]"),
        "korvane2." + base64URLEncode(R"({"server":"s","mesh_id":"m","pairing_code":"p","expires":"soon"})"),
        with([](Invite& i) { i.Bundle.PairingCode.clear(); }),
        with([](Invite& i) { i.HomeKey = b64Of(31, 'k'); }),
        with([](Invite& i) { i.HomeSealKey = b64Of(33, 'k'); }),
        with([](Invite& i) { i.Secret = b64Of(16, 's'); }),
        with([](Invite& i) { i.Expires = 0; }),
        with([](Invite& i) { i.HomeDeviceID = std::string(65, 'd'); }),
        "korvane2." + std::string(9000, 'A'),
    };
    for (const auto& c : cases) EXPECT_FALSE(DecodeInvite(c)) << c.substr(0, 120);
}

TEST(SignedMessage, RefusesMalformedFrames) {
    const std::string key = generateSigningKey().value();
    const std::string good = encodeSigned("job", R"({"a":1})", key).value();
    ASSERT_TRUE(decodeSigned(good));
    const std::string m = "korvane-trust-v1\n";
    // The cases work inwards: a missing, broken or bare first line, a frame that is no object, a
    // signature missing or of the wrong type, content that is no JSON object, the kind root, a mac
    // given as false, and one character after the end.
    const std::string cases[] = {
        "",
        good.substr(1),
        m,
        m + "[]",
        m + R"({"kind":"job","content":"{}"})",
        m + R"({"kind":"job","content":"{}","sig":5})",
        m + R"({"kind":"job","content":"[1]","sig":""})",
        m + R"({"kind":"job","content":"not json","sig":""})",
        m + R"({"kind":"root","content":"{}","sig":""})",
        m + R"({"kind":"job","content":"{}","sig":"","mac":false})",
        good + "}",
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeSigned(c)) << c;
    // The first line adds 17 characters to the spaces, so this text is longer than maxSignedText
    // by exactly that much.
    EXPECT_FALSE(decodeSigned(m + std::string(maxSignedText, ' ')));
}

TEST(SignedContent, JobsNeedEveryFieldWithExactLengths) {
    const std::string client = signingPublicKey(generateSigningKey().value()).value();
    const std::string reply = PublicKeyFor(GeneratePrivateKey().value()).value();
    // Filled by position: time 100, a nonce of 16 bytes, then the client's signing key and the key
    // for replies. The empty strings between are accepted, so an empty value is not the same as a
    // missing key, which is refused below.
    signedJob job{"p", "", "", "", 100, b64Of(16, 'n'), client, reply};
    signedJob back;
    ASSERT_TRUE(decodeContent(encodeContent(job), back));
    EXPECT_EQ(back.ReplyKey, reply);

    auto bad = [&](auto change) {
        signedJob j = job;
        change(j);
        signedJob out;
        return !decodeContent(encodeContent(j), out);
    };
    EXPECT_TRUE(bad([](signedJob& j) { j.Time = 0; }));
    EXPECT_TRUE(bad([](signedJob& j) { j.Nonce = b64Of(15, 'n'); }));
    // Both keys are valid but stand in each other's place: the decoder must tell a signing key
    // from a sealing key, not merely find some key.
    EXPECT_TRUE(bad([&](signedJob& j) { j.ClientKey = reply; }));
    EXPECT_TRUE(bad([&](signedJob& j) { j.ReplyKey = client; }));
    signedJob out;
    EXPECT_FALSE(decodeContent(R"({"prompt":"p","time":1})", out));  // fields missing
    EXPECT_FALSE(decodeContent(R"({"prompt":1})", out));
    signedProgress p;
    // A progress record with seq 0 and an empty text is refused, although its job has the 16 bytes
    // that a valid one needs.
    EXPECT_FALSE(decodeContent(R"({"job":")" + b64Of(16, 'n') + R"(","seq":0,"text":""})", p));
}

TEST(SignedContent, JobsCarryModeAndApprovalsOnlyWhenSet) {
    const std::string client = signingPublicKey(generateSigningKey().value()).value();
    const std::string reply = PublicKeyFor(GeneratePrivateKey().value()).value();
    // Mode and Approvals are not listed here and keep their defaults, which stand for a client
    // that does not know them.
    signedJob older{"p", "", "", "", 100, b64Of(16, 'n'), client, reply};
    const std::string olderText = encodeContent(older);
    // What an older client sends, byte for byte, and what an older home PC reads.
    EXPECT_EQ(olderText.find("mode"), std::string::npos);
    EXPECT_EQ(olderText.find("approvals"), std::string::npos);
    signedJob back;
    ASSERT_TRUE(decodeContent(olderText, back));
    EXPECT_EQ(back.Mode, "");
    EXPECT_FALSE(back.Approvals);

    signedJob asking = older;
    asking.Mode = "ask";
    asking.Approvals = true;
    const std::string text = encodeContent(asking);
    EXPECT_TRUE(text.ends_with(R"(,"mode":"ask","approvals":true})")) << text;
    ASSERT_TRUE(decodeContent(text, back));
    EXPECT_EQ(back.Mode, "ask");
    EXPECT_TRUE(back.Approvals);

    // Swapping the four characters of true for a quoted word gives approvals a text value, and the
    // record is refused instead of being read as if the field were not set.
    std::string wrongType = text;
    wrongType.replace(wrongType.find("true"), 4, R"("yes")");
    EXPECT_FALSE(decodeContent(wrongType, back));
}

TEST(SignedContent, RequestsWithdrawalsAndDecisionsRoundTripAndAreStrict) {
    const std::string job = b64Of(16, 'n');
    const std::string request(32, 'a');
    // Filled by position, and most members are strings, so a changed order in the struct would
    // still compile and put values under other keys; the checks on Tool, Diff and Options catch
    // part of that.
    const signedApproval full{job,     request, "question", "AskUserQuestion", "npm test",     "/home/me/w",
                              "a.txt", "+x\n",  "why",      "which one?",      {"one", "two"}, 1765000600};
    signedApproval a;
    ASSERT_TRUE(decodeContent(encodeContent(full), a));
    EXPECT_EQ(a.Tool, "AskUserQuestion");
    EXPECT_EQ(a.Diff, "+x\n");
    EXPECT_EQ(a.Options, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(a.Expires, 1765000600);
    // Empty fields are left out, and what is left is enough.
    const signedApproval bare{job, request, "command", "", "", "", "", "", "", "", {}, 5};
    EXPECT_EQ(encodeContent(bare),
              R"({"job":")" + job + R"(","request":")" + request + R"(","kind":"command","expires":5})");
    ASSERT_TRUE(decodeContent(encodeContent(bare), a));

    signedDecision d;
    ASSERT_TRUE(decodeContent(encodeContent(signedDecision{job, request, "deny", "not now", {"x"}}), d));
    EXPECT_EQ(d.Reason, "not now");
    EXPECT_EQ(d.Answers, std::vector<std::string>{"x"});
    EXPECT_EQ(encodeContent(signedDecision{job, request, "allow", "", {}}).find("reason"), std::string::npos);
    signedWithdrawn w;
    ASSERT_TRUE(decodeContent(encodeContent(signedWithdrawn{job, request, "the job ended"}), w));
    EXPECT_EQ(w.Why, "the job ended");

    // This helper and the next start from a record the decoder takes and change one field, so each
    // refusal has one cause. Cases that the structs cannot express, such as a number among the
    // options or a missing key, are written as raw JSON.
    auto approval = [&](auto change) {
        signedApproval c = full;
        change(c);
        return encodeContent(c);
    };
    auto decision = [&](auto change) {
        signedDecision c{job, request, "allow-conversation", "", {}};
        change(c);
        return encodeContent(c);
    };
    const struct {
        const char* what;
        std::string text;
        char as;  // a: approval, d: decision, w: withdrawn
    } refused[] = {
        {"approval for a malformed job", approval([](auto& c) { c.Job = b64Of(15, 'n'); }), 'a'},
        {"request too short", approval([](auto& c) { c.Request.pop_back(); }), 'a'},
        {"request in upper case", approval([](auto& c) { c.Request = std::string(32, 'A'); }), 'a'},
        {"request not hex", approval([](auto& c) { c.Request = std::string(32, 'g'); }), 'a'},
        {"unknown approval kind", approval([](auto& c) { c.Kind = "shell"; }), 'a'},
        {"no expiry", approval([](auto& c) { c.Expires = 0; }), 'a'},
        {"options not strings",
         R"({"job":")" + job + R"(","request":")" + request + R"(","kind":"question","options":[1],"expires":5})", 'a'},
        {"unknown decision", decision([](auto& c) { c.Decision = "allow-always"; }), 'd'},
        {"decision without a request", decision([](auto& c) { c.Request.clear(); }), 'd'},
        {"decision for a malformed job", decision([](auto& c) { c.Job = "nonce"; }), 'd'},
        {"decision missing", R"({"job":")" + job + R"(","request":")" + request + R"("})", 'd'},
        {"withdrawal without its reason", R"({"job":")" + job + R"(","request":")" + request + R"("})", 'w'},
        {"withdrawal of a malformed request", encodeContent(signedWithdrawn{job, "1", "x"}), 'w'},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        signedApproval oa;
        signedDecision od;
        signedWithdrawn ow;
        // decodeContent picks its rules by the type of the second argument, so the letter in as
        // must name the right record; with a wrong letter a case could be refused for an unrelated
        // reason and still pass.
        Status st = c.as == 'a'   ? decodeContent(c.text, oa)
                    : c.as == 'd' ? decodeContent(c.text, od)
                                  : decodeContent(c.text, ow);
        EXPECT_FALSE(st);
    }

    // A generated id must satisfy the same check as the hand-written ones, 32 lower-case hex
    // digits, and a second call must not give the same id.
    auto id = newRequestID().value();
    ASSERT_TRUE(decodeContent(encodeContent(signedWithdrawn{job, id, "x"}), w)) << id;
    EXPECT_NE(newRequestID().value(), id);
}

}  // namespace
}  // namespace korvane
