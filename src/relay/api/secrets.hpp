// Random identifiers and secrets, and the one way they are compared.
// Secrets (device tokens, pairing codes) are kept only as SHA-256 hashes;
// hashes are compared in constant time.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "protocol/secrets.hpp"

namespace korvane::relay {

using korvane::constantTimeEqual;
using korvane::randomBytes;
using korvane::sha256;

// `n` random bytes as lower-case hex (ids of meshes, devices and jobs).
Result<std::string> randomHexID(size_t n);

// A device token: 32 random bytes as URL-safe Base64 without padding.
Result<std::string> newDeviceToken();

// A pairing code people can read aloud: four groups of four characters from
// an alphabet without look-alikes (no I, L, O, U), 80 bits.
Result<std::string> newPairingCode();

// The owner's agent code for a mesh whose clients join with `pairingCode`:
// that code, the separator and a second code of the same kind (80 more bits).
Result<std::string> newAgentCode(const std::string& pairingCode);

}  // namespace korvane::relay
