// What the configuration keeps of trust version 1: on a home PC its trusted
// clients, its open invites (only a hash of each secret) and whether it
// requires trusted clients (the nonces of the jobs it ran have a file of their
// own, app/home/nonce_store.hpp); on a client the home PC it pinned from an invite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_table.hpp"
#include "base/timefmt.hpp"

namespace korvane {

struct trustedClient {
    std::string Name;
    std::string Key;      // identity key (Ed25519, Base64)
    std::string SealKey;  // sealing key its answers are sealed for
    Time Added;
    std::string Platform;  // from its introduction: webPlatform or "" (a PC client)
};

// The platform the web client names in its introduction.
inline constexpr const char* webPlatform = "web";

struct openInvite {
    std::string SecretHash;  // hex SHA-256 of the secret's bytes
    int64_t Expires = 0;     // Unix seconds
};

struct seenNonce {
    std::string Nonce;
    int64_t Time = 0;  // the job's signed time
};

struct trustSettings {
    // Home PC.
    std::vector<trustedClient> Clients;
    std::vector<openInvite> Invites;
    bool RequireTrusted = false;
    // The nonces an older korvane kept here; they move to the nonce store's
    // own file at start (app/home/nonce_store.hpp) and leave the configuration
    // with its next save.
    std::vector<seenNonce> Seen;
    int64_t SeenFloor = 0;
    // The mesh's pairing code as the home PC enrolled with it, for its invites.
    std::string PairingCode;
    // Client.
    std::string HomeKey;
    std::string HomeSealKey;
    // The home PC's device id from the invite; "" for an invite made before
    // it was carried (the client then takes the oldest agent of the pinned key).
    std::string HomeDeviceID;
    bool HomeIntroduced = false;
    // Not saved: why the trust settings could not be read at start, while
    // the home PC therefore refuses unsigned jobs; the faces show it.
    std::string Unread;
};

inline constexpr auto trustOmit = whenEmpty::omit;

inline constexpr jsonField<trustedClient> trustedClientFields[] = {
    field<&trustedClient::Name>("name"),
    field<&trustedClient::Key>("key"),
    field<&trustedClient::SealKey>("seal_key"),
    field<&trustedClient::Added>("added"),
    field<&trustedClient::Platform>("platform", trustOmit),
};

inline constexpr jsonField<openInvite> openInviteFields[] = {
    field<&openInvite::SecretHash>("secret_sha256"),
    field<&openInvite::Expires>("expires"),
};

inline constexpr jsonField<seenNonce> seenNonceFields[] = {
    field<&seenNonce::Nonce>("nonce"),
    field<&seenNonce::Time>("time"),
};

// Keys of the configuration's own object, each left out while empty.
inline constexpr jsonField<trustSettings> trustFields[] = {
    list<&trustSettings::Clients, trustedClientFields>("trusted_clients", trustOmit),
    list<&trustSettings::Invites, openInviteFields>("open_invites", trustOmit),
    field<&trustSettings::RequireTrusted>("require_trusted_clients", trustOmit),
    list<&trustSettings::Seen, seenNonceFields>("seen_nonces", trustOmit),
    field<&trustSettings::SeenFloor>("seen_floor", trustOmit),
    field<&trustSettings::PairingCode>("pairing_code", trustOmit),
    field<&trustSettings::HomeKey>("home_key", trustOmit),
    field<&trustSettings::HomeSealKey>("home_seal_key", trustOmit),
    field<&trustSettings::HomeIntroduced>("home_introduced", trustOmit),
    field<&trustSettings::HomeDeviceID>("home_device_id", trustOmit),
};

}  // namespace korvane
