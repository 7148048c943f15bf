// An invite from a home PC to one client: "korvane2." followed by the
// URL-safe, unpadded Base64 of a JSON object holding the connection bundle's
// fields, the home PC's identity and sealing keys, a one-time secret and the
// moment it expires (docs/protocol.md, "Trust version 1").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "protocol/bundle.hpp"

namespace korvane {

inline constexpr std::string_view invitePrefix = "korvane2.";
// How long an invite can be used.
inline constexpr int64_t inviteLifetimeSeconds = 24 * 60 * 60;

struct Invite {
    ConnectionBundle Bundle;
    std::string HomeKey;      // the home PC's identity key (Ed25519, Base64)
    std::string HomeSealKey;  // the home PC's sealing key (P-256, Base64)
    std::string Secret;       // Base64 of 32 random bytes; single use
    int64_t Expires = 0;      // Unix seconds
    // The home PC's device id on the relay, so that the client addresses its
    // jobs to it; "" in invites made before it was added.
    std::string HomeDeviceID;

    std::string Encode() const;
};

// Whether `s` (trimmed) claims to be an invite, valid or not.
bool looksLikeInvite(std::string_view s);

// The invite in `s`, or why it is not one: every field present, keys and
// secret of their exact lengths, the whole text bounded.
Result<Invite> DecodeInvite(std::string_view s);

}  // namespace korvane
