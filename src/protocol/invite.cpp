/*
 * Turns an invite into one line of text and back. One table, inviteFields, drives both directions,
 * and the bundle's members sit at the top level of the JSON beside the invite's own. Decoding goes
 * from cheap checks to dearer ones: prefix, length, Base64URL, JSON, then the values, and the
 * first failure ends it with its reason.
 */
#include "protocol/invite.hpp"

#include "base/base64.hpp"
#include "base/json_table.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

constexpr size_t kMaxText = 8192;
constexpr size_t kMaxDeviceID = 64;

constexpr jsonField<Invite> inviteFields[] = {
    field<&Invite::Bundle, &ConnectionBundle::Server>("server"),
    field<&Invite::Bundle, &ConnectionBundle::MeshID>("mesh_id"),
    field<&Invite::Bundle, &ConnectionBundle::PairingCode>("pairing_code"),
    field<&Invite::Bundle, &ConnectionBundle::CertFingerprint>("cert_fingerprint"),
    field<&Invite::HomeKey>("home_key"),
    field<&Invite::HomeSealKey>("home_seal_key"),
    field<&Invite::Secret>("secret"),
    field<&Invite::Expires>("expires"),
    field<&Invite::HomeDeviceID>("home_device_id", whenEmpty::omit),
};

// The length is judged after decoding, so text that is not Base64 and a key of 31 bytes where 32
// are due are both refused.
bool decodesTo(std::string_view b64, size_t n) {
    auto raw = base64Decode(b64);
    return raw && raw->size() == n;
}

}  // namespace

std::string Invite::Encode() const {
    return std::string(invitePrefix) + base64URLEncode(jsonCompact(writeFields(inviteFields, *this)));
}

bool looksLikeInvite(std::string_view s) { return trimSpace(s).starts_with(invitePrefix); }

Result<Invite> DecodeInvite(std::string_view s) {
    const std::string_view text = trimSpace(s);
    if (!text.starts_with(invitePrefix)) return fail("not an invite");
    // Checked before decoding, so that no oversized text is decoded or parsed.
    if (text.size() > kMaxText) return fail("invite too long");
    auto raw = base64URLDecode(text.substr(invitePrefix.size()));
    if (!raw) return fail("invite is damaged: not Base64URL");
    auto json = parseJSONStrict(*raw);
    if (!json || !json->is_object()) return fail("invite is damaged: not a JSON object");
    Invite inv;
    if (auto st = readFieldsFrom(*json, inviteFields, inv); !st) return failWrap("invite is damaged: %w", st.error());
    if (inv.Bundle.Server.empty() || inv.Bundle.MeshID.empty() || inv.Bundle.PairingCode.empty())
        return fail("invite is damaged: relay, mesh or pairing code missing");
    if (!decodesTo(inv.HomeKey, 32) || !decodesTo(inv.HomeSealKey, 65) || !decodesTo(inv.Secret, 32))
        return fail("invite is damaged: a key or the secret is malformed");
    // No clock is read here: an invite past its moment still decodes, and the caller must compare
    // Expires itself.
    if (inv.Expires <= 0) return fail("invite is damaged: no expiry");
    if (inv.HomeDeviceID.size() > kMaxDeviceID) return fail("invite is damaged: the home PC's device id is too long");
    return inv;
}

}  // namespace korvane
