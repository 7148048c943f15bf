// The one table of agent tools, which detection, the backends' factory, the
// `detect` output, the start-up log and the faces' lists all read.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_tool.hpp"
#include "agents/detect.hpp"

namespace korvane {

// Every tool, the first the default one (a job that names none runs it).
std::span<const agentTool* const> agentTools();

// The tools that are looked for on this PC (all but the built-in ones), in
// the order the detection and the faces list them.
const std::vector<const agentTool*>& detectedTools();

// By its name or alias, matched exactly; null for an unknown name.
const agentTool* findTool(std::string_view name);

// The detected tools' names, as the unknown-backend error lists them: "claude, codex, agy".
std::string toolNamesText();

// The detected tools' keys, for the faces' choice lists.
std::vector<std::string> toolChoices();

// The tool's detection; a built-in one is always found, its version its name.
Detection detectTool(const agentTool& tool);

}  // namespace korvane
