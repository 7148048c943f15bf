#include "protocol/bundle.hpp"

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

constexpr std::string_view kPrefix = "korvane1.";

bool readAll(const Json& obj, ConnectionBundle& b) {
    return readField(obj, "server", b.Server) && readField(obj, "mesh_id", b.MeshID) &&
           readField(obj, "pairing_code", b.PairingCode) && readField(obj, "cert_fingerprint", b.CertFingerprint);
}

}  // namespace

std::string ConnectionBundle::Encode() const {
    Json obj = Json::object();
    obj["server"] = Server;
    obj["mesh_id"] = MeshID;
    obj["pairing_code"] = PairingCode;
    obj["cert_fingerprint"] = CertFingerprint;
    return std::string(kPrefix) + base64URLEncode(jsonCompact(obj));
}

std::pair<ConnectionBundle, bool> DecodeBundle(std::string_view s) {
    const std::string_view text = trimSpace(s);
    if (!text.starts_with(kPrefix)) return {};
    auto raw = base64URLDecode(text.substr(kPrefix.size()));
    if (!raw) return {};
    auto json = parseJSONStrict(*raw);
    if (!json || !requireObject(*json)) return {};
    ConnectionBundle b;
    if (!readAll(*json, b)) return {};
    // Values count as given even when blank: they are used exactly as written.
    if (b.Server.empty() || b.MeshID.empty() || b.PairingCode.empty()) return {};
    return {std::move(b), true};
}

}  // namespace korvane
