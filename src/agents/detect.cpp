/*
 * Finds which agent tools are installed and reports them as JSON or as short flags. `detectAgents`
 * fills one `Detection` per entry of `detectedTools()`, at the same index, and the lookups and
 * both reports rely on that shared order. `detectCommand` does the probing for a single command:
 * its config folder, its path, then its version.
 */
#include "agents/detect.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <cstdlib>

#include "agents/agent_tools.hpp"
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

// For "codex" this checks ".codex" in the home folder. The `error_code` overload makes a file
// system error count as absent instead of throwing.
bool configFolderPresent(const std::string& name) {
    auto home = platform::userHomeDir();
    if (!home || home->empty()) return false;
    std::error_code ec;
    return std::filesystem::is_directory(toPath(*home) / toPath("." + name), ec);
}

}  // namespace

Detection detectCommand(const std::string& name, const std::string& versionOption) {
    Detection d;
    d.ConfigDirPresent = configFolderPresent(name);

    auto path = platform::lookPath(name);
    // The config folder was checked first, so a tool that is not on the path still reports it.
    if (!path) return d;
    d.Found = true;
    d.Path = *path;

    // Through runTool so that a .cmd tool on Windows is started by cmd.exe
    // with the same quoting as its real runs.
    auto ctx = Context::withTimeout(kVersionProbeLimit);
    std::string out;
    auto code = runTool(ctx, d.Path, {versionOption}, "", [&out](std::string_view s) { out.append(s); });
    // A probe that fails, exits non-zero or runs out of time leaves `Version` empty, while `Found`
    // stays true.
    if (code && *code == 0) d.Version = std::string(trimSpace(out));
    ctx.cancel();
    return d;
}

Detection detectBinary(const std::string& name) { return detectCommand(name, "--version"); }

// Sized up front so that each tool's index is valid before anything is detected.
AgentDetection::AgentDetection() : tools(detectedTools().size()) {}

namespace {

// Compares addresses, so `findTool` must return the very object the list points to. A name that
// leads to no listed tool is a programming error and aborts the process.
size_t indexOf(std::string_view tool) {
    const agentTool* t = findTool(tool);
    const auto& all = detectedTools();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == t) return i;
    std::abort();
}

}  // namespace

Detection& AgentDetection::of(std::string_view tool) { return tools.at(indexOf(tool)); }
const Detection& AgentDetection::of(std::string_view tool) const { return tools.at(indexOf(tool)); }

AgentDetection detectAgents() {
    AgentDetection a;
    for (size_t i = 0; i < detectedTools().size(); ++i) a.tools[i] = detectTool(*detectedTools()[i]);
    return a;
}

// `path` and `version` are left out when empty; the two booleans are written either way, so a
// reader can count on them.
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
    for (size_t i = 0; i < detectedTools().size(); ++i) j[std::string(detectedTools()[i]->key)] = toJson(d.tools.at(i));
    return j;
}

std::string detectionText(const AgentDetection& d) { return jsonIndent(toJson(d)); }

// Gives text such as "codex=true, other=false", in list order; only `Found` counts here.
std::string detectionFlagsText(const AgentDetection& d) {
    std::string out;
    for (size_t i = 0; i < detectedTools().size(); ++i)
        out += (i ? ", " : "") + std::string(detectedTools()[i]->key) + "=" + (d.tools.at(i).Found ? "true" : "false");
    return out;
}

}  // namespace korvane
