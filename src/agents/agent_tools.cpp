/*
 * Keeps the agent tools in one fixed table and derives every lookup and list from it. Built-in
 * tools can be found by name but stay out of the detected list, and so out of the names text and
 * choices.
 */
#include "agents/agent_tools.hpp"

#include <array>

namespace korvane {

// Each defined in its tool's file.
const agentTool& claudeTool();
const agentTool& codexTool();
const agentTool& agyTool();
const agentTool& mockTool();

std::span<const agentTool* const> agentTools() {
    // Row order carries into the lists below. The size must match the rows: a spare slot would be
    // a null pointer that the loops dereference.
    static const std::array<const agentTool*, 4> tools = {
        &claudeTool(),
        &codexTool(),
        &agyTool(),
        &mockTool(),
    };
    return tools;
}

const std::vector<const agentTool*>& detectedTools() {
    static const std::vector<const agentTool*> tools = [] {
        std::vector<const agentTool*> out;
        for (const agentTool* t : agentTools())
            if (t->turn != turnStyle::builtIn) out.push_back(t);
        return out;
    }();
    return tools;
}

const agentTool* findTool(std::string_view name) {
    // Without the empty-alias check, an empty name would match the first tool that has no alias.
    for (const agentTool* t : agentTools())
        if (name == t->name || (!t->alias.empty() && name == t->alias)) return t;
    return nullptr;
}

std::string toolNamesText() {
    std::string out;
    for (const agentTool* t : detectedTools()) out += (out.empty() ? "" : ", ") + std::string(t->name);
    return out;
}

std::vector<std::string> toolChoices() {
    std::vector<std::string> out;
    for (const agentTool* t : detectedTools()) out.emplace_back(t->key);
    return out;
}

Detection detectTool(const agentTool& tool) {
    if (tool.turn != turnStyle::builtIn) return detectCommand(std::string(tool.name), std::string(tool.versionOption));
    // A built-in tool has no command to run, so it counts as found, with its name as version.
    Detection d;
    d.Found = true;
    d.Version = std::string(tool.name);
    return d;
}

Detection describedBackend::Detect() { return detectTool(tool_); }
std::string describedBackend::Name() { return std::string(tool_.name); }
bool describedBackend::asks() const { return tool_.asks; }

}  // namespace korvane
