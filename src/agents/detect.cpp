#include "agents/detect.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "agents/executor.hpp"
#include "base/context.hpp"
#include "base/fspath.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "platform/lookup.hpp"
#include "platform/system.hpp"

namespace korvane {

namespace {

constexpr auto kVersionProbeLimit = std::chrono::seconds(10);

bool configFolderPresent(const std::string& name) {
    auto home = platform::userHomeDir();
    if (!home || home->empty()) return false;
    std::error_code ec;
    return std::filesystem::is_directory(toPath(*home) / toPath("." + name), ec);
}

}  // namespace

Detection detectBinary(const std::string& name) {
    Detection d;
    d.ConfigDirPresent = configFolderPresent(name);

    auto path = platform::lookPath(name);
    if (!path) return d;
    d.Found = true;
    d.Path = *path;

    // Through runTool so that a .cmd tool on Windows is started by cmd.exe
    // with the same quoting as its real runs.
    auto ctx = Context::withTimeout(kVersionProbeLimit);
    std::string out;
    auto code = runTool(ctx, d.Path, {"--version"}, "", [&out](std::string_view s) { out.append(s); });
    if (code && *code == 0) d.Version = std::string(trimSpace(out));
    ctx.cancel();
    return d;
}

AgentDetection detectAgents() {
    AgentDetection a;
    a.Claude = detectBinary("claude");
    a.Codex = detectBinary("codex");
    a.Antigravity = detectBinary("agy");
    return a;
}

Json toJson(const Detection& d) {
    Json j = Json::object();
    j["found"] = d.Found;
    if (!d.Path.empty()) j["path"] = d.Path;
    if (!d.Version.empty()) j["version"] = d.Version;
    j["config_dir_present"] = d.ConfigDirPresent;
    return j;
}

Json toJson(const AgentDetection& d) {
    Json j = Json::object();
    j["claude"] = toJson(d.Claude);
    j["codex"] = toJson(d.Codex);
    j["antigravity"] = toJson(d.Antigravity);
    return j;
}

std::string detectionText(const AgentDetection& d) { return jsonIndent(toJson(d)); }

}  // namespace korvane
