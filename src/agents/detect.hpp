// Which agent tools are installed: found on the search path, where, what they
// print for --version, and whether their configuration folder exists in the
// user's home folder. Nothing here fails; a problem leaves a field empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"

namespace korvane {

struct Detection {
    bool Found = false;
    std::string Path;
    std::string Version;
    bool ConfigDirPresent = false;
};

// One result per tool of detectedTools() (agent_tools.hpp), in its order.
struct AgentDetection {
    AgentDetection();  // every tool not found
    // By the tool's name or alias ("agy" and "antigravity" are one tool); a
    // name not in the table is a programming error and ends the process.
    Detection& of(std::string_view tool);
    const Detection& of(std::string_view tool) const;

    std::vector<Detection> tools;
};

// Probes one command given without extension ("claude", "codex", "agy"); the
// version run (the command with `versionOption` alone) is killed after 10 seconds.
Detection detectCommand(const std::string& name, const std::string& versionOption);
Detection detectBinary(const std::string& name);  // with --version

// Every detected tool, one after another on the calling thread.
AgentDetection detectAgents();

Json toJson(const Detection& d);
Json toJson(const AgentDetection& d);

// The `detect` subcommand's output: the indented JSON, no trailing newline.
std::string detectionText(const AgentDetection& d);

// For the start-up log line: "claude=true, codex=false, antigravity=false".
std::string detectionFlagsText(const AgentDetection& d);

}  // namespace korvane
