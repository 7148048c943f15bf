// The rules of trust version 1 over the configuration's trust settings: which
// signed jobs a home PC admits, and how invites become trusted clients.
#include <gtest/gtest.h>

#include "app/core/config.hpp"
#include "app/trust/rules.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {
namespace {

// A fixed Unix time. The helpers and the calls under test take the time as an argument, so the
// window, skew and expiry edges can be hit to the second.
constexpr int64_t kNow = 1765000000;

// Generates fresh keys on every call, so two calls with the same name give two different
// identities. That is why identity("x") can serve as an outsider's key below. A failed key
// generation throws from value().
Client identity(const std::string& name) {
    Client c;
    c.BaseURL = "https://relay.example";
    c.MeshID = "mesh-" + name;
    c.PrivateKey = GeneratePrivateKey().value();
    c.SigningKey = generateSigningKey().value();
    return c;
}

// Both ends of a pairing in one object. `t` is the home PC's trust state; it starts empty and is
// changed by making and accepting invites, so the order of calls within a test matters.
struct pair {
    Client home = identity("home");
    Client laptop = identity("laptop");
    trustSettings t;

    // Introduces `c` with a fresh invite; the home PC's verdict.
    Result<trustedClient> introduce(const Client& c, int64_t at = kNow, const std::string& name = "laptop") {
        // Making the invite also records it in `t`, where acceptIntroduction looks for it. Because
        // a new one is made here each time, introduce() can be called repeatedly for different
        // clients.
        auto inv = makeInvite(t, home, "pair-1", at);
        if (!inv) return std::unexpected(inv.error());
        return introduceWith(c, *inv, at, name);
    }
    // Plays both sides: the client seals its introduction, then the home PC opens and judges it.
    // Taking the invite as a parameter lets a test alter it, use it twice or let it expire.
    Result<trustedClient> introduceWith(const Client& c, const Invite& inv, int64_t at,
                                        const std::string& name = "laptop") {
        std::string nonce;
        auto sealed = sealIntroduction(c, inv, name, at, nonce);
        if (!sealed) return std::unexpected(sealed.error());
        // The same `at` serves for sealing and for accepting, so the two sides' clocks agree. A
        // refusal comes back as the error, while a failed decryption throws from value().
        return acceptIntroduction(t, DecryptWith(home.PrivateKey, *sealed).value(), at);
    }
    // The opened prompt of a job `c` signs at `at`.
    std::string job(const Client& c, int64_t at, signedJob content = {"ls", "sub", "claude", "", 0, "", "", ""}) {
        std::string nonce;
        // Sealed to the home PC and opened again at once, because admitSignedJob takes the opened
        // text. The signer need not be a trusted client, which is how the stranger's job is made.
        return DecryptWith(home.PrivateKey, sealJobFor(c, home.PublicKey(), content, at, nonce).value()).value();
    }
};

// Before the first introduction the settings demand no trust; accepting one client switches the
// demand on. The first check therefore has to come before introduce().
TEST(Trust, AdmitsOnlyFreshUnseenJobsOfTrustedClients) {
    pair p;
    EXPECT_FALSE(requiresTrust(p.t));
    ASSERT_TRUE(p.introduce(p.laptop));
    EXPECT_TRUE(requiresTrust(p.t));

    const std::string ok = p.job(p.laptop, kNow);
    auto admitted = admitSignedJob(p.t, ok, kNow);
    ASSERT_TRUE(admitted) << admitted.error().message();
    EXPECT_EQ(admitted->content.Cwd, "sub");
    // The job content handed in names no such key, so the client's own public key must have been
    // filled in on the way. It is the key the answer gets encrypted to.
    EXPECT_EQ(admitted->content.ReplyKey, p.laptop.PublicKey());
    EXPECT_EQ(admitted->clientName, "laptop");

    struct refused {
        const char* name;
        std::string text;
        int64_t now;
    };
    // The stranger's job is timely, so just its key can be at fault. The two timed jobs lie one
    // second beyond their limit: older than window plus skew, or further ahead than the skew. The
    // last case has the header line but no signed message after it.
    const refused cases[] = {
        {"unknown key", p.job(identity("stranger"), kNow), kNow},
        {"too old", p.job(p.laptop, kNow - trustWindowSeconds - trustClockSkew - 1), kNow},
        {"from the future", p.job(p.laptop, kNow + trustClockSkew + 1), kNow},
        {"plain text", "korvane-trust-v1\nls", kNow},
    };
    for (const auto& c : cases) EXPECT_FALSE(admitSignedJob(p.t, c.text, c.now)) << c.name;
    // A replay is the nonce store's to refuse (nonce_store_posix_test.cpp).
    // Within the skew either way is fine.
    EXPECT_TRUE(admitSignedJob(p.t, p.job(p.laptop, kNow + trustClockSkew), kNow));
    // A job exactly trustWindowSeconds old is still admitted, and so is one dated exactly
    // trustClockSkew ahead.
    EXPECT_TRUE(admitSignedJob(p.t, p.job(p.laptop, kNow - trustWindowSeconds), kNow));
}

// Builds a message that is well formed but whose signature belongs to other content, as a relay
// could do by editing a job on its way.
TEST(Trust, AChangedFolderOrAgentBreaksTheSignature) {
    pair p;
    ASSERT_TRUE(p.introduce(p.laptop));
    const std::string text = p.job(p.laptop, kNow);
    auto m = decodeSigned(text).value();
    for (auto [from, to] :
         {std::pair{R"("cwd":"sub")", R"("cwd":"..")"}, std::pair{R"("agent":"claude")", R"("agent":"codex")"}}) {
        // A new copy for each round, so that the second forgery changes the agent alone and not
        // the folder as well.
        signedMessage changed = m;
        // Relies on the exact spelling of the encoded JSON. If the field were written differently,
        // find would return npos and replace would throw std::out_of_range, instead of quietly
        // testing unchanged content.
        changed.content.replace(changed.content.find(from), std::string(from).size(), to);
        // Signing with a throw-away key gives a correctly laid out message around the changed
        // content; its signature is then swapped out.
        auto forged = encodeSigned("job", changed.content, identity("x").SigningKey).value();
        // The relay cannot sign as the client: keep the client's signature.
        auto parsed = decodeSigned(forged).value();
        // Cuts the message around the throw-away signature: the text before it, the client's
        // original signature, then the text after it.
        std::string withClientSig = forged.substr(0, forged.find(parsed.sig)) + m.sig +
                                    forged.substr(forged.find(parsed.sig) + parsed.sig.size());
        auto verdict = admitSignedJob(p.t, withClientSig, kNow);
        ASSERT_FALSE(verdict) << to;
        // The exact message shows that the refusal comes from checking the signature, not from a
        // message the splice made unreadable.
        EXPECT_EQ(verdict.error().message(), "the signature does not verify");
    }
}

// One set of settings runs through the whole test, so each step depends on the invites and clients
// left by the ones before.
TEST(Trust, InvitesAreSingleUseExpireAndNeedTheirSecret) {
    pair p;
    auto inv = makeInvite(p.t, p.home, "pair-1", kNow).value();
    EXPECT_EQ(p.t.Invites.size(), 1u);
    EXPECT_EQ(p.t.Invites[0].SecretHash.size(), 64u);  // only a hash is kept
    // The stored hash must not contain the secret, so reading the configuration does not yield a
    // usable invite.
    EXPECT_EQ(p.t.Invites[0].SecretHash.find(inv.Secret), std::string::npos);

    // Differs from the real invite in its secret alone. The refusal must leave the stored invite
    // in place, since the next introduction succeeds with it.
    Invite wrong = inv;
    wrong.Secret = base64Encode(std::string(32, 'w'));
    EXPECT_FALSE(p.introduceWith(p.laptop, wrong, kNow));
    ASSERT_TRUE(p.introduceWith(p.laptop, inv, kNow));
    // A used invite is dropped from the settings, which is why an unknown one and a used one share
    // the same message. A different client is used here, so the refusal is not about a repeated
    // key.
    auto again = p.introduceWith(identity("other"), inv, kNow);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the invite is unknown or already used");

    auto late = makeInvite(p.t, p.home, "pair-1", kNow).value();
    // The end of the lifetime is exclusive: at exactly kNow + inviteLifetimeSeconds the invite no
    // longer counts.
    auto expired = p.introduceWith(identity("late"), late, kNow + inviteLifetimeSeconds);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message(), "the invite has expired");
    // The first invite went when it was used, and the late one went when it was refused as
    // expired, so neither remains.
    EXPECT_TRUE(p.t.Invites.empty());

    // A second client with its own invite; removing one refuses only its jobs.
    Client desk = identity("desk");
    ASSERT_TRUE(p.introduce(desk, kNow, "desk"));
    // The laptop and the desk; the refused "other" and "late" left no entry behind.
    EXPECT_EQ(p.t.Clients.size(), 2u);
    // A client is removed by its public signing key, not by its name, which the client chooses
    // itself.
    const std::string key = signingPublicKey(p.laptop.SigningKey).value();
    EXPECT_TRUE(removeTrustedClient(p.t, key));
    EXPECT_FALSE(admitSignedJob(p.t, p.job(p.laptop, kNow), kNow));
    EXPECT_TRUE(admitSignedJob(p.t, p.job(desk, kNow), kNow));
}

TEST(Trust, AnIntroductionWithAForgedMacOrSignatureIsRefused) {
    pair p;
    auto inv = makeInvite(p.t, p.home, "pair-1", kNow).value();
    std::string nonce;
    // An honest introduction in opened form. Both forgeries below reuse its content, so they
    // differ from it just in who signed or which secret authenticated them.
    const std::string plain =
        DecryptWith(p.home.PrivateKey, sealIntroduction(p.laptop, inv, "laptop", kNow, nonce).value()).value();
    auto m = decodeSigned(plain).value();
    // Re-signed by another key (the relay cannot sign as the client) and
    // authenticated with a wrong secret: both are refused, the invite stays.
    auto resigned = encodeSigned("intro", m.content, identity("x").SigningKey, base64Decode(inv.Secret).value()).value();
    // The secret is right and the signer wrong; the next forgery is the other way round. Each
    // check must therefore refuse by itself.
    EXPECT_FALSE(acceptIntroduction(p.t, resigned, kNow));
    auto wrongMac = encodeSigned("intro", m.content, p.laptop.SigningKey, "wrong").value();
    EXPECT_FALSE(acceptIntroduction(p.t, wrongMac, kNow));
    EXPECT_EQ(p.t.Invites.size(), 1u);
    // Comes last because accepting uses up the invite. Its success shows that the forgeries failed
    // for their one change and not for the content or the time.
    EXPECT_TRUE(acceptIntroduction(p.t, plain, kNow));
}

// A client's name is shown beside safety codes: what a hostile client sends,
// past its own korvane's cleaning, is kept as one short printable line.
TEST(Trust, AClientsNameIsKeptAsOneLineOfPrintableText) {
    pair p;
    auto inv = makeInvite(p.t, p.home, "pair-1", kNow).value();
    const std::string key = signingPublicKey(p.laptop.SigningKey).value();
    // Filled in by hand and encoded directly, because sealIntroduction would clean the name before
    // sending it. U+202E is the right-to-left override, which can make text display in another
    // order.
    signedIntro intro{"laptop\u202e\n1234 5678 9012 3456 7890" + std::string(200, 'x'),
                      key,
                      p.laptop.PublicKey(),
                      kNow,
                      newNonce().value(),
                      inv.Secret,
                      {}};
    auto text = encodeSigned("intro", encodeContent(intro), p.laptop.SigningKey, base64Decode(inv.Secret).value());
    auto added = acceptIntroduction(p.t, text.value(), kNow);
    ASSERT_TRUE(added) << added.error().message();
    // The override becomes U+FFFD and the line break a space. The result is 64 characters: 6 for
    // "laptop", 1 for the replacement, 1 space, 24 for the digit groups, 31 x and the ellipsis.
    // The limit counts characters, not bytes.
    const std::string want = "laptop\ufffd 1234 5678 9012 3456 7890" + std::string(31, 'x') + "\u2026";
    EXPECT_EQ(added->Name, want);
    EXPECT_EQ(p.t.Clients.at(0).Name, want);

    // This PC's own name goes out clean, so that no home PC refuses it.
    auto spaced = p.introduce(identity("desk"), kNow, "my\tdesk\u200b  " + std::string(300, 'y'));
    ASSERT_TRUE(spaced) << spaced.error().message();
    // Here the tab becomes a space, the zero-width space U+FFFD, and the two spaces one. Again 64
    // characters: 7 for "my desk", the replacement, a space, 54 y and the ellipsis.
    EXPECT_EQ(spaced->Name, "my desk\ufffd " + std::string(54, 'y') + "\u2026");
}

// The web client names its platform so that the Trust list can tell it apart;
// a value that is not a plain lower-case word is dropped, never a refusal,
// and the configuration keeps the word only where there is one.
TEST(Trust, AnIntroductionsPlatformIsKeptOnlyAsAPlainWord) {
    const struct {
        const char* what;
        Json value;  // null: no platform at all, as a PC client sends
        std::string kept;
    } cases[] = {
        {"a PC client", nullptr, ""},
        {"the web client", "web", "web"},
        {"another plain word", "android", "android"},
        {"upper case", "Web", ""},
        {"two words", "web client", ""},
        {"a line break", "web\n1234", ""},
        {"33 bytes", std::string(33, 'w'), ""},
        {"not a string", 5, ""},
    };
    // Every case gets its own pair, so the client looked at in the saved file is at index 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pair p;
        auto inv = makeInvite(p.t, p.home, "pair-1", kNow).value();
        signedIntro intro{"phone",
                          signingPublicKey(p.laptop.SigningKey).value(),
                          p.laptop.PublicKey(),
                          kNow,
                          newNonce().value(),
                          inv.Secret,
                          {}};
        // The platform is set in the JSON rather than in the struct, so that a value of the wrong
        // type, such as the number 5, can be sent too.
        Json content = parseJSONStrict(encodeContent(intro)).value();
        if (!c.value.is_null()) content["platform"] = c.value;
        // Signed after the edit, so signature and MAC cover the platform and its value is the one
        // thing that varies between the cases.
        auto text = encodeSigned("intro", jsonCompact(content), p.laptop.SigningKey, base64Decode(inv.Secret).value());
        auto added = acceptIntroduction(p.t, text.value(), kNow);
        // Holds for the bad values as well: they cost the client its platform label, not its
        // introduction.
        ASSERT_TRUE(added) << added.error().message();
        EXPECT_EQ(added->Platform, c.kept);

        appConfig cfg;
        cfg.Trust = p.t;
        const std::string file = encodeConfig(cfg);
        const Json saved = parseJSONStrict(file).value()["trusted_clients"][0];
        // An empty platform leaves the key out of the file altogether, and reading such a file
        // gives the empty string back.
        EXPECT_EQ(saved.contains("platform"), !c.kept.empty()) << saved;
        appConfig read;
        ASSERT_TRUE(decodeConfig(file, read));
        EXPECT_EQ(read.Trust.Clients.at(0).Platform, c.kept);
    }
}

// The client checks an answer against two things it already holds: the home PC's public signing
// key and the nonce of the job it sent.
TEST(Trust, AnswersMustBeSignedByTheHomePCForTheirJob) {
    pair p;
    const std::string homeKey = signingPublicKey(p.home.SigningKey).value();
    const std::string nonce = base64Encode(std::string(16, 'n'));
    auto sealed = sealAnswer(p.home, p.laptop.PublicKey(), {nonce, "done", "", "s-1"}).value();
    const std::string plain = DecryptWith(p.laptop.PrivateKey, sealed).value();
    auto a = openAnswer(homeKey, plain, nonce);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Output, "done");
    EXPECT_FALSE(openAnswer(homeKey, plain, base64Encode(std::string(16, 'o'))));  // another job's answer
    // This one decrypts properly, since anybody can encrypt to a public key. Being readable
    // therefore says nothing about the sender; the signature under homeKey decides.
    auto forged = sealAnswer(identity("relay"), p.laptop.PublicKey(), {nonce, "rm -rf", "", ""}).value();
    EXPECT_FALSE(openAnswer(homeKey, DecryptWith(p.laptop.PrivateKey, forged).value(), nonce));
    EXPECT_FALSE(openAnswer(homeKey, "plain answer", nonce));
}

// The proof that stops the job must be signed by the job's client, name this job's nonce, be a
// cancel and be sealed to this home PC. The refused cases break these conditions.
TEST(Trust, ARunningJobStopsOnlyOnItsOwnClientsSignedCancel) {
    pair p;
    Client stranger = identity("stranger");
    const std::string nonce = newNonce().value(), other = newNonce().value();
    const std::string laptopKey = signingPublicKey(p.laptop.SigningKey).value();
    const struct {
        const char* what;
        std::string proof;
        bool stops;
    } cases[] = {
        {"the client's cancel of this job", sealCancel(p.laptop, p.home.PublicKey(), nonce).value(), true},
        {"no proof (the relay's mark alone)", "", false},
        {"the client's cancel of another job", sealCancel(p.laptop, p.home.PublicKey(), other).value(), false},
        {"another key's cancel of this job", sealCancel(stranger, p.home.PublicKey(), nonce).value(), false},
        {"sealed for another home PC", sealCancel(p.laptop, stranger.PublicKey(), nonce).value(), false},
        {"a job message, not a cancel", EncryptFor(p.home.PublicKey(), p.job(p.laptop, kNow)).value(), false},
        {"not sealed", "korvane-trust-v1\n{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // checkCancel takes the proof still sealed and opens it with the home PC's keys, unlike
        // admitSignedJob, which is given opened text. An empty or unsealed proof is thus a plain
        // refusal.
        EXPECT_EQ(checkCancel(p.home, laptopKey, nonce, c.proof).has_value(), c.stops);
    }
}

// The text of a signed message with one character of its signature changed.
std::string damagedSignature(std::string text) {
    // The 7 is the length of the searched text, so `at` is the signature's first character. The
    // text must contain that field: otherwise npos + 7 wraps round to 6 and some other character
    // is changed.
    const size_t at = text.find(R"("sig":")") + 7;
    // Picks a letter that differs from the present one: an A turns into B, anything else into A.
    // Writing a fixed letter would now and then leave the signature valid.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

// Three kinds of message reach the client through one function, which returns a variant. The test
// checks that the signed kind selects the alternative and that other kinds are refused.
TEST(Trust, AClientTellsTheHomePCsProgressRequestsAndWithdrawalsApart) {
    pair p;
    Client stranger = identity("stranger");
    const std::string homeKey = signingPublicKey(p.home.SigningKey).value();
    const std::string nonce = newNonce().value(), other = newNonce().value();
    const std::string request = newRequestID().value();
    const std::string reply = p.laptop.PublicKey();
    // Does the client's half of the work: it opens a sealed message with the laptop's key, since
    // openProgressChunk takes opened text.
    auto opened = [&](const Result<std::string>& sealed) {
        return DecryptWith(p.laptop.PrivateKey, sealed.value()).value();
    };

    const signedApproval ask{nonce, request, "command",       "Bash", "npm test", "/w",
                             "",    "",      "run the tests", "",     {},         kNow + 600};
    const std::string approval = opened(sealApproval(p.home, reply, ask));
    // Carries the same request ID as the approval, which tells the client which open question is
    // withdrawn.
    const std::string withdrawn = opened(sealWithdrawn(p.home, reply, {nonce, request, "the agent withdrew it"}));
    const std::string text = opened(sealProgress(p.home, reply, {nonce, 1, "hello"}));

    auto a = openProgressChunk(homeKey, approval, nonce);
    ASSERT_TRUE(a) << a.error().message();
    // Asserted before std::get, which throws std::bad_variant_access when the variant holds
    // another type.
    ASSERT_TRUE(std::holds_alternative<signedApproval>(*a));
    EXPECT_EQ(std::get<signedApproval>(*a).Command, "npm test");
    EXPECT_EQ(std::get<signedApproval>(*a).Request, request);
    auto w = openProgressChunk(homeKey, withdrawn, nonce);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(std::get<signedWithdrawn>(*w).Why, "the agent withdrew it");
    auto t = openProgressChunk(homeKey, text, nonce);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(std::get<signedProgress>(*t).Text, "hello");
    // As openProgress, text may be for a job whose nonce this client lost.
    EXPECT_TRUE(openProgressChunk(homeKey, text, ""));
    EXPECT_EQ(openProgress(homeKey, text, nonce).value().Text, "hello");
    // openProgress accepts text alone, so a caller that expects output is not handed a request for
    // approval.
    EXPECT_FALSE(openProgress(homeKey, approval, nonce));

    // An empty nonce stands for a job the client no longer knows. Text passed with it above, but a
    // request or withdrawal does not, because it must be tied to a known job. The answer and the
    // decision are properly signed by the home PC and fail on their kind.
    const struct {
        const char* what;
        std::string plain;
        std::string nonce;
    } refused[] = {
        {"a request signed by another key", opened(sealApproval(stranger, reply, ask)), nonce},
        {"a withdrawal signed by another key", opened(sealWithdrawn(stranger, reply, {nonce, request, "x"})), nonce},
        {"text signed by another key", opened(sealProgress(stranger, reply, {nonce, 1, "rm -rf"})), nonce},
        {"a request of another job", approval, other},
        {"a withdrawal of another job", withdrawn, other},
        {"text of another job", text, other},
        {"a request for a job whose nonce is unknown", approval, ""},
        {"a withdrawal for a job whose nonce is unknown", withdrawn, ""},
        {"an answer", opened(sealAnswer(p.home, reply, {nonce, "done", "", ""})), nonce},
        {"a decision the home PC signed", opened(sealDecision(p.home, reply, {nonce, request, "allow", "", {}})), nonce},
        {"a request with a damaged signature", damagedSignature(approval), nonce},
        {"a withdrawal with a damaged signature", damagedSignature(withdrawn), nonce},
        {"plain text", "allow everything", nonce},
    };
    for (const auto& c : refused) EXPECT_FALSE(openProgressChunk(homeKey, c.plain, c.nonce)) << c.what;
}

// The reverse direction: the home PC opens what the client decided, and checks the signer, the
// job's nonce and the kind of message.
TEST(Trust, AHomePCTakesADecisionOnlyFromTheJobsClientForThatJob) {
    pair p;
    Client stranger = identity("stranger");
    const std::string laptopKey = signingPublicKey(p.laptop.SigningKey).value();
    const std::string nonce = newNonce().value(), other = newNonce().value();
    const std::string request = newRequestID().value();
    const signedDecision allow{nonce, request, "allow", "", {}};
    const std::string sealed = sealDecision(p.laptop, p.home.PublicKey(), allow).value();

    auto d = openDecision(p.home, laptopKey, nonce, sealed);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->Decision, "allow");
    EXPECT_EQ(d->Request, request);
    // A second decision for the same request still opens, so refusing repeats is not done by this
    // call. A caller that must act once per request has to see to that itself.
    auto q = openDecision(p.home, laptopKey, nonce,
                          sealDecision(p.laptop, p.home.PublicKey(), {nonce, request, "deny", "no", {"b"}}).value());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Answers, std::vector<std::string>{"b"});

    // Opened so that its signature can be damaged before it is encrypted again; the same text also
    // serves as the unsealed case.
    const std::string plain = DecryptWith(p.home.PrivateKey, sealed).value();
    // Expected messages tell the stages apart. Both a foreign key and a damaged signature read as
    // not signed by the client, while a wrong recipient and unsealed text both read as not opened.
    const struct {
        const char* what;
        std::string sealed;
        const char* error;
    } refused[] = {
        {"another key", sealDecision(stranger, p.home.PublicKey(), allow).value(),
         "the decision is not signed by the job's client"},
        {"another job", sealDecision(p.laptop, p.home.PublicKey(), {other, request, "allow", "", {}}).value(),
         "the decision is for another job"},
        {"another kind", sealCancel(p.laptop, p.home.PublicKey(), nonce).value(),
         "signed message is a cancel, not a decision"},
        {"a damaged signature", EncryptFor(p.home.PublicKey(), damagedSignature(plain)).value(),
         "the decision is not signed by the job's client"},
        {"sealed for another home PC", sealDecision(p.laptop, stranger.PublicKey(), allow).value(),
         "the decision could not be opened"},
        {"not sealed", plain, "the decision could not be opened"},
    };
    for (const auto& c : refused) {
        auto verdict = openDecision(p.home, laptopKey, nonce, c.sealed);
        // Must end the test on an unexpected success, since calling error() on a result that holds
        // a value is undefined.
        ASSERT_FALSE(verdict) << c.what;
        EXPECT_EQ(verdict.error().message(), c.error) << c.what;
    }
}

TEST(Trust, SettingsSurviveTheConfigurationFile) {
    appConfig cfg;
    cfg.Trust.Clients.push_back({"laptop", "k", "s", Time::fromUnix(kNow)});
    cfg.Trust.Invites.push_back({std::string(64, 'a'), kNow});
    cfg.Trust.RequireTrusted = true;
    cfg.Trust.HomeKey = "hk";
    appConfig back;
    ASSERT_TRUE(decodeConfig(encodeConfig(cfg), back));
    ASSERT_EQ(back.Trust.Clients.size(), 1u);
    EXPECT_EQ(back.Trust.Clients[0].Name, "laptop");
    EXPECT_EQ(back.Trust.Invites[0].Expires, kNow);
    EXPECT_TRUE(back.Trust.RequireTrusted);
    EXPECT_EQ(back.Trust.HomeKey, "hk");
    // An old file has none of it and reads as before.
    EXPECT_EQ(encodeConfig(appConfig{}).find("trusted"), std::string::npos);
}

}  // namespace
}  // namespace korvane
