/*
 * Turns the configuration into indented JSON and back, and picks the default place for it.
 * Encoding leaves out empty strings, false flags and absent identities, but server and mesh_id are
 * written even when empty. Decoding fills the caller's object in place and reads on after a bad
 * field, so a false result can leave it partly filled.
 */
#include "app/config.hpp"

#include "base/fspath.hpp"
#include "platform/system.hpp"

namespace korvane {
namespace {

Json identityJson(const Client& c) {
    Json j = Json::object();
    j["server"] = c.BaseURL;
    j["mesh_id"] = c.MeshID;
    if (!c.DeviceID.empty()) j["device_id"] = c.DeviceID;
    if (!c.DeviceToken.empty()) j["device_token"] = c.DeviceToken;
    if (!c.CertFingerprint.empty()) j["cert_fingerprint"] = c.CertFingerprint;
    if (!c.PrivateKey.empty()) j["private_key"] = c.PrivateKey;
    return j;
}

// Reads one identity; returns false when a key had the wrong type.
bool readIdentity(const Json& j, std::shared_ptr<const Client>& out) {
    // A null identity counts as success and leaves `out` as the caller had it.
    if (j.is_null()) return true;
    if (!j.is_object()) return false;
    auto c = std::make_shared<Client>();
    bool ok = true;
    // Unlike &&, &= still makes the call when ok is already false, so one bad key does not keep
    // the later ones from being read.
    ok &= readField(j, "server", c->BaseURL).has_value();
    ok &= readField(j, "mesh_id", c->MeshID).has_value();
    ok &= readField(j, "device_id", c->DeviceID).has_value();
    ok &= readField(j, "device_token", c->DeviceToken).has_value();
    ok &= readField(j, "cert_fingerprint", c->CertFingerprint).has_value();
    ok &= readField(j, "private_key", c->PrivateKey).has_value();
    // Handed over even when ok is false, with whatever fields could be read.
    out = std::move(c);
    return ok;
}

}  // namespace

std::string encodeConfig(const appConfig& cfg) {
    Json j = Json::object();
    j["server"] = cfg.Server;
    j["mesh_id"] = cfg.MeshID;
    if (cfg.Provider) j["provider"] = identityJson(*cfg.Provider);
    if (cfg.Consumer) j["consumer"] = identityJson(*cfg.Consumer);
    if (!cfg.WorkDir.empty()) j["workdir"] = cfg.WorkDir;
    if (!cfg.DefaultBackend.empty()) j["default_backend"] = cfg.DefaultBackend;
    if (cfg.Mock) j["mock"] = true;
    if (cfg.AllowUnsealed) j["allow_unsealed"] = true;
    return jsonIndent(j);
}

bool decodeConfig(std::string_view text, appConfig& cfg) {
    auto parsed = parseJSONStrict(text);
    // The text "null" gives true and leaves cfg untouched; text that does not parse gives false.
    if (!parsed || parsed->is_null()) return parsed.has_value();
    const Json& j = *parsed;
    if (!j.is_object()) return false;
    bool ok = true;
    ok &= readField(j, "server", cfg.Server).has_value();
    ok &= readField(j, "mesh_id", cfg.MeshID).has_value();
    if (const Json* p = findField(j, "provider")) ok &= readIdentity(*p, cfg.Provider);
    if (const Json* c = findField(j, "consumer")) ok &= readIdentity(*c, cfg.Consumer);
    ok &= readField(j, "workdir", cfg.WorkDir).has_value();
    ok &= readField(j, "default_backend", cfg.DefaultBackend).has_value();
    ok &= readField(j, "mock", cfg.Mock).has_value();
    ok &= readField(j, "allow_unsealed", cfg.AllowUnsealed).has_value();
    return ok;
}

std::string defaultConfigPath() {
    auto dir = platform::userConfigDir();
    // With no configuration directory the path is relative, so it depends on the process's working
    // directory.
    if (!dir || dir->empty()) return "korvane.json";
    return fromPath(toPath(*dir) / "korvane" / "config.json");
}

}  // namespace korvane
