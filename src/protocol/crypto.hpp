// End-to-end sealing of prompts and answers for one recipient's public key:
// ephemeral-static ECDH on P-256, HKDF-SHA256 (no salt, info "korvane-e2e-v1")
// and AES-256-GCM. Keys and sealed messages travel as standard padded Base64:
//
//   private key  32-byte big-endian scalar               (44 characters)
//   public key   65-byte uncompressed point 04||X||Y      (88 characters)
//   sealed       ephemeral public key (65) || nonce (12) || ciphertext (n) || tag (16)
//
// All operations are stateless and safe to call from several threads at once.
// On error the text result is empty (the Result holds only the error).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// A new private key text from the system's secure random source.
Result<std::string> GeneratePrivateKey();

// The public key text that belongs to a private key text.
Result<std::string> PublicKeyFor(std::string_view privB64);

// Seals `plaintext` for the holder of the private key behind `recipientPubB64`.
Result<std::string> EncryptFor(std::string_view recipientPubB64, std::string_view plaintext);

// Opens a sealed text with a private key text. Nothing of the plaintext is
// returned unless the authentication tag verifies.
Result<std::string> DecryptWith(std::string_view privB64, std::string_view sealedB64);

// Pin text of a certificate: SHA-256 of its DER bytes as 64 lower-case hex digits.
std::string CertFingerprintSHA256(std::string_view der);

namespace detail {
// The AES-256 key for a 32-byte ECDH shared secret. Exposed so that tests can
// hold it against an independent implementation.
Result<std::string> deriveKey(std::string_view shared);
}  // namespace detail

}  // namespace korvane
