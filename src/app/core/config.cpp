/*
 * Turns the configuration into JSON text and back, and works out the limits and file paths that go
 * with it. The same field tables drive encodeConfig and decodeConfig, so a key added to a table is
 * both written and read. What decodeConfig could not read comes back in configRead, from which
 * openConfigFile decides whether to set the file aside.
 */
#include "app/core/config.hpp"

#include "base/fspath.hpp"
#include "base/json_table.hpp"
#include "platform/system.hpp"

namespace korvane {
namespace {

constexpr auto omit = whenEmpty::omit;

constexpr jsonField<Client> identityFields[] = {
    field<&Client::BaseURL>("server"),
    field<&Client::MeshID>("mesh_id"),
    field<&Client::DeviceID>("device_id", omit),
    field<&Client::DeviceToken>("device_token", omit),
    field<&Client::CertFingerprint>("cert_fingerprint", omit),
    field<&Client::PrivateKey>("private_key", omit),
    field<&Client::SigningKey>("signing_key", omit),
};

// The trust keys sit directly in this object, not under a key of their own, so decodeConfig can
// read trustFields from the same top level.
constexpr jsonField<appConfig> configFields[] = {
    field<&appConfig::Server>("server"),
    field<&appConfig::MeshID>("mesh_id"),
    child<&appConfig::Provider, identityFields>("provider"),
    child<&appConfig::Consumer, identityFields>("consumer"),
    field<&appConfig::WorkDir>("workdir", omit),
    field<&appConfig::DefaultBackend>("default_backend", omit),
    field<&appConfig::Mock>("mock", omit),
    field<&appConfig::AllowUnsealed>("allow_unsealed", omit),
    part<&appConfig::Trust, trustFields>(),
    field<&appConfig::ResumeProvider>("resume_provider", omit),
    field<&appConfig::CodexOutsideGit>("codex_outside_git", omit),
    field<&appConfig::ModeCeiling>("mode_ceiling", omit),
    field<&appConfig::ApprovalTimeoutMinutes>("approval_timeout_minutes", omit),
};

}  // namespace

permissionMode modeCeiling(const appConfig& cfg) { return modeFromName(cfg.ModeCeiling).value_or(defaultModeCeiling); }

std::chrono::minutes approvalTimeout(const appConfig& cfg) {
    int64_t m = cfg.ApprovalTimeoutMinutes;
    // Out-of-range values fall back to the default and are not clamped: 1440 stands, but 1441
    // gives 10, as do 0 and -5.
    return std::chrono::minutes(m <= 0 || m > maxApprovalMinutes ? defaultApprovalMinutes : m);
}

std::string encodeConfig(const appConfig& cfg) { return jsonIndent(writeFields(configFields, cfg)); }

configRead decodeConfig(std::string_view text, appConfig& cfg) {
    auto parsed = parseJSONStrict(text);
    if (!parsed) return {"not JSON: " + parsed.error().message(), true};
    // A bare null leaves cfg untouched and counts as fully read, so openConfigFile keeps the file
    // in place.
    if (parsed->is_null()) return {};
    if (!parsed->is_object()) return {std::string("not a JSON object but ") + parsed->type_name(), true};
    // A key of the wrong type must not cost the user the rest of the file.
    configRead out;
    if (auto st = readFieldsFrom(*parsed, configFields, cfg, readMode::lenient); !st)
        out.problem = st.error().message();
    // The first pass does not tell which table failed, so the trust keys are read again into a
    // throwaway.
    trustSettings scratch;
    out.trustUnread = !readFieldsFrom(*parsed, trustFields, scratch, readMode::lenient);
    return out;
}

std::string besideConfig(const std::string& cfgPath, std::string_view name) {
    if (cfgPath.empty()) return {};
    auto cfg = toPath(cfgPath);
    // For "/a/home.json" and the name "log" this gives "/a/home.log".
    const std::string file = cfg.filename() == "config.json" ? std::string(name)
                                                             : fromPath(cfg.stem()) + "." + std::string(name);
    return fromPath(cfg.parent_path() / toPath(file));
}

std::string defaultConfigPath() {
    auto dir = platform::userConfigDir();
    if (!dir || dir->empty()) return "korvane.json";
    return fromPath(toPath(*dir) / "korvane" / "config.json");
}

}  // namespace korvane
