// Identity signing keys: Ed25519, separate from the P-256 sealing key, so that
// a message sealed for a PC proves nothing about who wrote it while a
// signature does. Keys and signatures travel as standard padded Base64:
//
//   private key  32-byte seed                (44 characters)
//   public key   32-byte point               (44 characters)
//   signature    64 bytes                    (88 characters)
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// A new private signing key text from the system's secure random source.
Result<std::string> generateSigningKey();

// The public signing key text that belongs to a private one.
Result<std::string> signingPublicKey(std::string_view privB64);

// The signature text of `message` (Ed25519 signatures are deterministic).
Result<std::string> signMessage(std::string_view privB64, std::string_view message);

// Whether `sigB64` is a valid signature of `message` by `pubB64`; any
// malformed key or signature is simply not valid.
bool verifySignature(std::string_view pubB64, std::string_view message, std::string_view sigB64);

// A key's fingerprint: the SHA-256 of its raw bytes as 64 lower-case hex digits.
std::string keyFingerprint(std::string_view pubB64);

// A short code to read aloud and compare: five groups of four digits derived
// from the SHA-256 of the public key's bytes. Empty for a malformed key.
std::string safetyCode(std::string_view pubB64);

}  // namespace korvane
