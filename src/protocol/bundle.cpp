/*
 * Packs the connection details into one line of text, a fixed prefix followed by base64url of
 * compact JSON, and unpacks it again. Both directions use the same field table, so the JSON names
 * cannot drift apart.
 */
#include "protocol/bundle.hpp"

#include "base/base64.hpp"
#include "base/json_table.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

constexpr std::string_view kPrefix = "korvane1.";

constexpr jsonField<ConnectionBundle> bundleFields[] = {
    field<&ConnectionBundle::Server>("server"),
    field<&ConnectionBundle::MeshID>("mesh_id"),
    field<&ConnectionBundle::PairingCode>("pairing_code"),
    field<&ConnectionBundle::CertFingerprint>("cert_fingerprint"),
};

}  // namespace

std::string ConnectionBundle::Encode() const {
    return std::string(kPrefix) + base64URLEncode(jsonCompact(writeFields(bundleFields, *this)));
}

// Any failed step returns an empty bundle with false, never a partly filled one. Space around the
// text is ignored, but the prefix must match exactly.
std::pair<ConnectionBundle, bool> DecodeBundle(std::string_view s) {
    const std::string_view text = trimSpace(s);
    if (!text.starts_with(kPrefix)) return {};
    auto raw = base64URLDecode(text.substr(kPrefix.size()));
    if (!raw) return {};
    auto json = parseJSONStrict(*raw);
    if (!json || !requireObject(*json)) return {};
    ConnectionBundle b;
    if (!readFieldsFrom(*json, bundleFields, b)) return {};
    // Values count as given even when blank: they are used exactly as written.
    if (b.Server.empty() || b.MeshID.empty() || b.PairingCode.empty()) return {};
    return {std::move(b), true};
}

// Returns the part before the first separator, or the whole code when it has none. The result
// views the caller's text, which must outlive it.
std::string_view clientsPairingCode(std::string_view code) { return code.substr(0, code.find(agentCodeSeparator)); }

}  // namespace korvane
