/*
 * Makes and checks the signed messages by which a home PC and its clients know each other. A
 * message is encoded with its kind, signed, then encrypted for its recipient; the opening side
 * checks the kind, the signature and, where one is given, the job's nonce. An invite's secret lets
 * a new client introduce itself once, which puts its key in the trusted list that admitSignedJob
 * consults. Functions that take trustSettings by mutable reference change it in memory only, so
 * saving and locking are the caller's part.
 */
#include "app/trust/rules.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/plain_name.hpp"
#include "base/hex.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr size_t kSecretBytes = 32;

// Compares the kind before the content is decoded, so a message signed for one purpose is not read
// as another. The signature is not checked here; callers do that with the key they expect.
Result<signedMessage> decodeKind(std::string_view plain, std::string_view kind) {
    auto m = decodeSigned(plain);
    if (!m) return std::unexpected(m.error());
    if (m->kind != kind) return fail("signed message is a " + m->kind + ", not a " + std::string(kind));
    return m;
}

// Signs first and encrypts afterwards, so the signature travels inside the sealed text. The MAC
// key is given only for an introduction; the other messages leave it empty.
Result<std::string> sealSigned(const Client& signer, std::string_view kind, const std::string& content,
                               const std::string& recipientSealKey, std::string_view macKey = {}) {
    if (signer.SigningKey.empty()) return fail("this PC has no identity key");
    auto text = encodeSigned(kind, content, signer.SigningKey, macKey);
    if (!text) return std::unexpected(text.error());
    auto sealed = EncryptFor(recipientSealKey, *text);
    if (!sealed) return failWrap("seal: %w", sealed.error());
    return sealed;
}

}  // namespace

// False only while the flag is off and the list is empty, so the first accepted introduction turns
// the requirement on by itself.
bool requiresTrust(const trustSettings& t) { return t.RequireTrusted || !t.Clients.empty(); }

// Takes text that is already decrypted. The content has to be decoded before the signature is
// checked, because it names the signing key; that key counts for nothing until it is found in the
// trusted list. The nonce is not compared with earlier ones here but goes back in the content for
// the caller.
Result<admittedJob> admitSignedJob(const trustSettings& t, std::string_view plain, int64_t now) {
    auto m = decodeKind(plain, "job");
    if (!m) return std::unexpected(m.error());
    admittedJob out;
    if (auto st = decodeContent(m->content, out.content); !st) return std::unexpected(st.error());
    const signedJob& c = out.content;
    auto client = std::ranges::find(t.Clients, c.ClientKey, &trustedClient::Key);
    if (client == t.Clients.end()) return fail("signed by a key that is not trusted");
    if (!verifySigned(*m, c.ClientKey)) return fail("the signature does not verify");
    // Both bounds are inclusive: a job is taken from now - trustWindowSeconds - trustClockSkew up
    // to now + trustClockSkew. The skew widens both ends, as either PC's clock may be the one
    // ahead.
    if (c.Time > now + trustClockSkew) return fail("signed in the future");
    if (c.Time < now - trustWindowSeconds - trustClockSkew) return fail("signed too long ago");
    // The name comes from the trusted list, not from the message, so a client cannot rename itself
    // with a job.
    out.clientName = client->Name;
    return out;
}

// Shows only that the job was signed with the key it names itself. Neither the trusted list nor
// the time is consulted, so the result must not be taken as admission.
Result<signedJob> openSelfSignedJob(std::string_view plain) {
    auto m = decodeKind(plain, "job");
    if (!m) return std::unexpected(m.error());
    signedJob c;
    if (auto st = decodeContent(m->content, c); !st) return std::unexpected(st.error());
    if (!verifySigned(*m, c.ClientKey)) return fail("the signature does not verify");
    return c;
}

// Whatever can fail is done before the settings are touched, so an error leaves the list of
// invites as it was.
Result<Invite> makeInvite(trustSettings& t, const Client& provider, const std::string& pairingCode, int64_t now) {
    // Only the clients' part of an agent code: the home PC's secret stays here.
    const std::string clientsCode(clientsPairingCode(pairingCode));
    if (clientsCode.empty()) return fail("the mesh's pairing code is needed for an invite");
    auto homeKey = signingPublicKey(provider.SigningKey);
    if (!homeKey) return failWrap("invite: %w", homeKey.error());
    const std::string sealKey = provider.PublicKey();
    if (sealKey.empty()) return fail("invite: this home PC has no sealing key");
    auto secret = randomBytes(kSecretBytes);
    if (!secret) return std::unexpected(secret.error());
    Invite inv;
    inv.Bundle = {provider.BaseURL, provider.MeshID, clientsCode, provider.CertFingerprint};
    inv.HomeDeviceID = provider.DeviceID;
    inv.HomeKey = *homeKey;
    inv.HomeSealKey = sealKey;
    inv.Secret = base64Encode(*secret);
    inv.Expires = now + inviteLifetimeSeconds;
    dropExpiredInvites(t, now);
    // Only the secret's hash is kept; the secret itself leaves with the invite. The hash is over
    // the raw bytes, not their base64 text, and acceptIntroduction must hash the same way to find
    // it.
    t.Invites.push_back({hexEncode(sha256(*secret)), inv.Expires});
    return inv;
}

// An invite is dead at its very second: with Expires 1000 it stays at 999 and goes at 1000. The
// result tells whether the list changed.
bool dropExpiredInvites(trustSettings& t, int64_t now) {
    return std::erase_if(t.Invites, [&](const openInvite& i) { return i.Expires <= now; }) > 0;
}

// The secret's hash finds the invite, the MAC ties the message to that secret, and the signature
// shows that the sender holds the key to be trusted. A message that fails the MAC or the signature
// leaves the invite open for the real client.
Result<trustedClient> acceptIntroduction(trustSettings& t, std::string_view plain, int64_t now) {
    auto m = decodeKind(plain, "intro");
    if (!m) return std::unexpected(m.error());
    signedIntro intro;
    if (auto st = decodeContent(m->content, intro); !st) return std::unexpected(st.error());
    auto secret = base64Decode(intro.Secret);
    if (!secret) return fail("introduction: secret is malformed");
    const std::string hash = hexEncode(sha256(*secret));
    auto inv = std::ranges::find_if(t.Invites,
                                    [&](const openInvite& i) { return constantTimeEqual(i.SecretHash, hash); });
    // A used invite is erased, not marked, so it can no longer be told from one that never
    // existed.
    if (inv == t.Invites.end()) return fail("the invite is unknown or already used");
    if (inv->Expires <= now) {
        // The settings change on this failure too, so a caller that saves only after success would
        // keep the expired entry on disk.
        t.Invites.erase(inv);
        return fail("the invite has expired");
    }
    if (!verifyMac(*m, *secret)) return fail("the invite's authentication does not verify");
    if (!verifySigned(*m, intro.ClientKey)) return fail("the introduction's signature does not verify");
    // Nothing after this point returns an error, so the invite is spent only when the client is
    // added. The erase also ends the use of inv.
    t.Invites.erase(inv);
    // A client that introduces itself again with the same key replaces its old entry, so the list
    // holds one entry for that key, with the new name and reply key.
    std::erase_if(t.Clients, [&](const trustedClient& c) { return c.Key == intro.ClientKey; });
    trustedClient added{plainName(intro.Name), intro.ClientKey, intro.ReplyKey, Time::fromUnix(now), intro.Platform};
    t.Clients.push_back(added);
    return added;
}

bool removeTrustedClient(trustSettings& t, const std::string& key) {
    return std::erase_if(t.Clients, [&](const trustedClient& c) { return c.Key == key; }) > 0;
}

// Overwrites the time, the nonce and both keys in its own copy of the job, whatever the caller put
// there. The nonce handed back names the job from then on: a cancel must carry it, and answers are
// matched against it. It is set before sealing, so it means nothing when the call fails.
Result<std::string> sealJobFor(const Client& consumer, const std::string& homeSealKey, signedJob job, int64_t now,
                               std::string& nonce) {
    auto n = newNonce();
    if (!n) return std::unexpected(n.error());
    auto key = signingPublicKey(consumer.SigningKey);
    if (!key) return failWrap("this PC's identity key: %w", key.error());
    job.Time = now;
    job.Nonce = *n;
    job.ClientKey = *key;
    job.ReplyKey = consumer.PublicKey();
    nonce = *n;
    return sealSigned(consumer, "job", encodeContent(job), homeSealKey);
}

// The home PC needs the secret twice: as text in the content, to find the invite, and as decoded
// bytes for the MAC. Its reply key is where the home PC seals what it sends back.
Result<std::string> sealIntroduction(const Client& consumer, const Invite& invite, const std::string& name, int64_t now,
                                     std::string& nonce) {
    auto n = newNonce();
    if (!n) return std::unexpected(n.error());
    auto key = signingPublicKey(consumer.SigningKey);
    if (!key) return failWrap("this PC's identity key: %w", key.error());
    auto secret = base64Decode(invite.Secret);
    if (!secret) return fail("invite: secret is malformed");
    signedIntro intro{plainName(name), *key, consumer.PublicKey(), now, *n, invite.Secret, {}};
    nonce = *n;
    return sealSigned(consumer, "intro", encodeContent(intro), invite.HomeSealKey, *secret);
}

// The job is named by the nonce from sealJobFor; checkCancel refuses the proof for a job with
// another nonce.
Result<std::string> sealCancel(const Client& consumer, const std::string& homeSealKey, const std::string& jobNonce) {
    return sealSigned(consumer, "cancel", encodeContent(signedCancel{jobNonce}), homeSealKey);
}

namespace {

// What a job's client sealed for this home PC, checked in the order a
// caller's log names: opened, of its kind, signed by the client, for the job.
template <class C>
Result<C> openFromClient(const Client& provider, const std::string& clientKey, const std::string& jobNonce,
                         const std::string& sealed, const std::string& kind) {
    auto plain = DecryptWith(provider.PrivateKey, sealed);
    if (!plain) return fail("the " + kind + " could not be opened");
    auto m = decodeKind(*plain, kind);
    if (!m) return std::unexpected(m.error());
    // The client's key is known from the job, so here the signature can be checked before the
    // content is decoded, unlike in admitSignedJob.
    if (!verifySigned(*m, clientKey)) return fail("the " + kind + " is not signed by the job's client");
    C c;
    if (auto st = decodeContent(m->content, c); !st) return std::unexpected(st.error());
    // Without this a cancel or decision that the same client signed for one job would also pass
    // for its others.
    if (c.Job != jobNonce) return fail("the " + kind + " is for another job");
    return c;
}

}  // namespace

// An empty proof gets its own message instead of failing as one that cannot be opened. Success
// carries no data, as the proof holds nothing further the caller is given.
Status checkCancel(const Client& provider, const std::string& clientKey, const std::string& jobNonce,
                   const std::string& proof) {
    if (proof.empty()) return fail("the cancel is not signed");
    auto c = openFromClient<signedCancel>(provider, clientKey, jobNonce, proof, "cancel");
    if (!c) return std::unexpected(c.error());
    return {};
}

Result<std::string> sealDecision(const Client& consumer, const std::string& homeSealKey, const signedDecision& d) {
    return sealSigned(consumer, "decision", encodeContent(d), homeSealKey);
}

Result<signedDecision> openDecision(const Client& provider, const std::string& clientKey, const std::string& jobNonce,
                                    const std::string& sealed) {
    return openFromClient<signedDecision>(provider, clientKey, jobNonce, sealed, "decision");
}

// The reply key is the one the client put in its job, so the answer opens on the asking client,
// which checks the signature against the home PC's key.
Result<std::string> sealAnswer(const Client& provider, const std::string& replyKey, const signedAnswer& a) {
    return sealSigned(provider, "answer", encodeContent(a), replyKey);
}

Result<std::string> sealProgress(const Client& provider, const std::string& replyKey, const signedProgress& p) {
    return sealSigned(provider, "progress", encodeContent(p), replyKey);
}

Result<std::string> sealApproval(const Client& provider, const std::string& replyKey, const signedApproval& a) {
    return sealSigned(provider, "approval", encodeContent(a), replyKey);
}

Result<std::string> sealWithdrawn(const Client& provider, const std::string& replyKey, const signedWithdrawn& w) {
    return sealSigned(provider, "withdrawn", encodeContent(w), replyKey);
}

namespace {

// The text has been decrypted by the caller. An empty nonce skips the comparison of jobs, so the
// result then shows who signed but not for which job; callers that need both must refuse an empty
// nonce first.
template <class C>
Result<C> contentFromHome(const std::string& homeKey, const signedMessage& m, const std::string& jobNonce) {
    if (!verifySigned(m, homeKey)) return fail("the signature does not verify");
    C c;
    if (auto st = decodeContent(m.content, c); !st) return std::unexpected(st.error());
    if (!jobNonce.empty() && c.Job != jobNonce) return fail("signed for another job");
    return c;
}

template <class C>
Result<C> openFromHome(const std::string& homeKey, std::string_view plain, const std::string& jobNonce,
                       std::string_view kind) {
    auto m = decodeKind(plain, kind);
    if (!m) return std::unexpected(m.error());
    return contentFromHome<C>(homeKey, *m, jobNonce);
}

// Turns the decoded type into the common progressChunk, so that openProgressChunk can return
// different kinds of message through one type.
template <class C>
Result<progressChunk> chunkFromHome(const std::string& homeKey, const signedMessage& m, const std::string& jobNonce) {
    auto c = contentFromHome<C>(homeKey, m, jobNonce);
    if (!c) return std::unexpected(c.error());
    return progressChunk(std::move(*c));
}

}  // namespace

Result<signedAnswer> openAnswer(const std::string& homeKey, std::string_view plain, const std::string& jobNonce) {
    return openFromHome<signedAnswer>(homeKey, plain, jobNonce, "answer");
}

Result<signedProgress> openProgress(const std::string& homeKey, std::string_view plain, const std::string& jobNonce) {
    return openFromHome<signedProgress>(homeKey, plain, jobNonce, "progress");
}

// The kind is not known beforehand, so the message is decoded once and its kind picks the content
// type. The signature is still checked in contentFromHome, before any content is decoded.
Result<progressChunk> openProgressChunk(const std::string& homeKey, std::string_view plain,
                                        const std::string& jobNonce) {
    auto m = decodeSigned(plain);
    if (!m) return std::unexpected(m.error());
    if (m->kind == "progress") return chunkFromHome<signedProgress>(homeKey, *m, jobNonce);
    if (m->kind != "approval" && m->kind != "withdrawn")
        return fail("signed message is a " + m->kind + ", not a progress chunk");
    // With an empty nonce contentFromHome would not compare the jobs, and a request could be shown
    // under the wrong one. Plain progress is let through without a nonce; an approval or its
    // withdrawal stops here.
    if (jobNonce.empty()) return fail("a request for a job whose nonce this PC does not know");
    if (m->kind == "approval") return chunkFromHome<signedApproval>(homeKey, *m, jobNonce);
    return chunkFromHome<signedWithdrawn>(homeKey, *m, jobNonce);
}

}  // namespace korvane
