// The rules of trust version 1 as pure functions over the configuration's
// trust settings (app/core/trust_config.hpp): which jobs a home PC runs, how an
// invite's introduction makes a trusted client, and how each side signs and
// seals what it sends and checks what it receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/core/trust_config.hpp"
#include "base/result.hpp"
#include "protocol/client.hpp"
#include "protocol/invite.hpp"
#include "protocol/signed_content.hpp"
#include "protocol/signed_message.hpp"

namespace korvane {

// The texts both faces and the log show.
inline constexpr const char* notSignedByTrusted = "job not signed by a trusted client";
inline constexpr const char* clientsNotVerified = "clients not verified";
inline constexpr const char* homeKeyChanged = "home PC key changed — not used";
// Before the error of a job the relay ended itself (or that no home PC signed):
// the relay can write any text there, so it is never shown as the home PC's.
inline constexpr const char* relayReports = "the relay reports: ";
inline constexpr const char* answerNotSigned = "answer not signed by the home PC";
inline constexpr const char* stoppedByRelay = "stopped by a cancel this client did not send";

// A signed job is run only when its time lies within this window before the
// home PC's clock (and at most `trustClockSkew` after it).
inline constexpr int64_t trustWindowSeconds = 24 * 60 * 60;
inline constexpr int64_t trustClockSkew = 5 * 60;
// The nonce store keeps at most this many; beyond it the oldest go and jobs
// signed at or before their time are refused from then on.
inline constexpr size_t maxSeenNonces = 20000;

// Whether the home PC runs only jobs of trusted clients.
bool requiresTrust(const trustSettings& t);

// A job the home PC may run, opened from a signed job.
struct admittedJob {
    signedJob content;
    std::string clientName;
};

// The verdict on a signed job text (the opened prompt) at `now`: the job, or
// why it is refused. Its nonce is the nonce store's to check and keep
// (app/home/nonce_store.hpp) before it runs.
Result<admittedJob> admitSignedJob(const trustSettings& t, std::string_view plain, int64_t now);

// A signed job whose signature verifies under the key it names, whether or
// not that key is trusted: what a refusal can be signed for, so that a client
// the home PC no longer trusts hears it from the home PC and not as the
// relay's word. Nothing of it may run.
Result<signedJob> openSelfSignedJob(std::string_view plain);

// Makes an invite for the home PC `provider` and keeps its secret's hash in `t`.
Result<Invite> makeInvite(trustSettings& t, const Client& provider, const std::string& pairingCode, int64_t now);

// Reads an introduction (an opened prompt) and, when it holds a live invite's
// secret, a valid MAC and a valid signature, adds its client to `t` and burns
// the invite. The new client, or why it was refused.
Result<trustedClient> acceptIntroduction(trustSettings& t, std::string_view plain, int64_t now);

// Drops invites that have expired; true when any was dropped.
bool dropExpiredInvites(trustSettings& t, int64_t now);

// Removes the trusted client with identity key `key`; false when none has it.
bool removeTrustedClient(trustSettings& t, const std::string& key);

// The signed text of a job, sealed for the pinned home PC; `nonce` receives its nonce.
Result<std::string> sealJobFor(const Client& consumer, const std::string& homeSealKey, signedJob job, int64_t now,
                               std::string& nonce);
// The signed introduction for an invite, sealed for its home PC.
Result<std::string> sealIntroduction(const Client& consumer, const Invite& invite, const std::string& name, int64_t now,
                                     std::string& nonce);

// A client's signed cancel of the job with nonce `jobNonce`, sealed for the pinned home PC.
Result<std::string> sealCancel(const Client& consumer, const std::string& homeSealKey, const std::string& jobNonce);
// Whether `proof` (as the relay handed it on) opens with the home PC's key to
// a cancel of the job with nonce `jobNonce` signed by `clientKey`.
Status checkCancel(const Client& provider, const std::string& clientKey, const std::string& jobNonce,
                   const std::string& proof);

// A client's signed decision on a request, sealed for the pinned home PC.
Result<std::string> sealDecision(const Client& consumer, const std::string& homeSealKey, const signedDecision& d);
// Opens `sealed` (a message as the relay handed it on) with the home PC's key
// to a decision signed by `clientKey` for the job with nonce `jobNonce`. The
// error says which check failed; whether its request is open is the caller's.
Result<signedDecision> openDecision(const Client& provider, const std::string& clientKey, const std::string& jobNonce,
                                    const std::string& sealed);

// A home PC's answer or progress chunk, signed and sealed for the client's reply key.
Result<std::string> sealAnswer(const Client& provider, const std::string& replyKey, const signedAnswer& a);
Result<std::string> sealProgress(const Client& provider, const std::string& replyKey, const signedProgress& p);
// A request put to the client, or its withdrawal: sent as progress chunks.
Result<std::string> sealApproval(const Client& provider, const std::string& replyKey, const signedApproval& a);
Result<std::string> sealWithdrawn(const Client& provider, const std::string& replyKey, const signedWithdrawn& w);

// Opens what the client received (already unsealed) and checks that the home
// PC signed it for the job with nonce `jobNonce` (any job when empty).
Result<signedAnswer> openAnswer(const std::string& homeKey, std::string_view plain, const std::string& jobNonce);
Result<signedProgress> openProgress(const std::string& homeKey, std::string_view plain, const std::string& jobNonce);

// What a chunk of a job's progress stream holds: transcript text, a request
// of the agent's, or the end of one.
using progressChunk = std::variant<signedProgress, signedApproval, signedWithdrawn>;
// Opens a progress chunk (already unsealed) signed by the pinned home PC for
// the job with nonce `jobNonce`. Text, as openProgress, may be for any job
// when the nonce is empty; a request or a withdrawal never is, since a
// client that does not know the job's nonce cannot answer for it.
Result<progressChunk> openProgressChunk(const std::string& homeKey, std::string_view plain, const std::string& jobNonce);

}  // namespace korvane
