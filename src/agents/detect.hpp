// Which agent tools are installed: found on the search path, where, what they
// print for --version, and whether their configuration folder exists in the
// user's home folder. Nothing here fails; a problem leaves a field empty.
#pragma once

#include <string>

#include "base/json_fwd.hpp"

namespace korvane {

struct Detection {
    bool Found = false;
    std::string Path;
    std::string Version;
    bool ConfigDirPresent = false;
};

struct AgentDetection {
    Detection Claude, Codex, Antigravity;
};

// Probes one command given without extension ("claude", "codex", "agy"); the
// --version run is killed after 10 seconds.
Detection detectBinary(const std::string& name);

// claude, codex, then agy (reported as Antigravity), one after another.
AgentDetection detectAgents();

Json toJson(const Detection& d);
Json toJson(const AgentDetection& d);

// The `detect` subcommand's output: the indented JSON, no trailing newline.
std::string detectionText(const AgentDetection& d);

}  // namespace korvane
