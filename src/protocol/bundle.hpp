// A connection bundle carries everything needed to join a mesh in one line:
// "korvane1." followed by the URL-safe, unpadded Base64 of a JSON object
// {"server","mesh_id","pairing_code","cert_fingerprint"}; the fingerprint is
// either form of protocol/pin.hpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace korvane {

struct ConnectionBundle {
    std::string Server;
    std::string MeshID;
    std::string PairingCode;
    std::string CertFingerprint;

    // The text form; DecodeBundle(Encode()) gives the record back whenever
    // the three required fields are not empty.
    std::string Encode() const;

    bool operator==(const ConnectionBundle&) const = default;
};

// The record and true when `s` is a valid bundle; otherwise an empty record
// and false. Never reports why: a text that is not a bundle is simply used
// as a plain pairing code by the caller.
std::pair<ConnectionBundle, bool> DecodeBundle(std::string_view s);

// The owner's agent code, which alone lets a device join a mesh as its agent
// (docs/protocol.md, "Extension agent-code"): the clients' pairing code, this
// separator and a secret of its own. It travels in the home PC's bundle in
// place of the pairing code.
inline constexpr char agentCodeSeparator = '+';

// The clients' pairing code within `code`: what comes before the separator
// of an agent code, or `code` itself. What the home PC puts into invites, so
// that its agent secret never leaves it.
std::string_view clientsPairingCode(std::string_view code);

}  // namespace korvane
