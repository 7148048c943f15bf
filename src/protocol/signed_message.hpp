// Trust version 1: the signed messages that travel sealed between a client
// and its home PC (docs/protocol.md, "Trust version 1"). A sealed text opens to
//
//   korvane-trust-v1\n{"kind":"job","content":"<compact JSON>","sig":"<Base64>"}
//
// and the signature (Ed25519, protocol/identity_keys.hpp) covers
// "korvane-trust-v1 " + kind + "\n" + content, so a message of one kind can
// never pass for another. An introduction adds "mac": HMAC-SHA256 keyed with
// the invite's secret over the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// Bounds of what a decoder takes: a signed text is at most this long, and
// its content at most that minus the frame.
inline constexpr size_t maxSignedText = 48u << 20;

struct signedMessage {
    std::string kind;     // job, answer, progress, intro, cancel, approval, withdrawn, decision
    std::string content;  // a compact JSON object, exactly as signed
    std::string sig;      // Base64
    std::string mac;      // Base64; introductions only
};

// Whether an opened text is a trust message at all (it starts with the marker).
bool isSignedText(std::string_view plain);

// The bytes a signature and a MAC cover.
std::string signedBytes(std::string_view kind, std::string_view content);

// The text of a message signed with `signingPriv` (and, when `macKey` is not
// empty, authenticated with it).
Result<std::string> encodeSigned(std::string_view kind, std::string_view content, std::string_view signingPriv,
                                 std::string_view macKey = {});

// Reads a signed text: the marker, one JSON object with string fields kind,
// content and sig (mac optional), a known kind and a content that is a JSON
// object. Checks no signature: see verifySigned.
Result<signedMessage> decodeSigned(std::string_view plain);

// Whether the message's signature verifies against `signerPub`.
bool verifySigned(const signedMessage& m, std::string_view signerPub);

// Whether the message's MAC verifies with `macKey` (compared in constant time).
bool verifyMac(const signedMessage& m, std::string_view macKey);

// HMAC-SHA256 of `data` keyed with `key`: 32 raw bytes, or empty on failure.
std::string hmacSHA256(std::string_view key, std::string_view data);

}  // namespace korvane
