// Antigravity (command `agy`): one process per turn, its answer one JSON
// value (parseAgyResult). It keeps no sessions and cannot ask.
#include "agents/agent_tool.hpp"

namespace korvane {

const agentTool& agyTool() {
    static const agentTool tool{
        .name = "agy",
        .alias = "antigravity",
        .key = "antigravity",
        .shortLabel = "Agy",
        .label = "Antigravity",
        .turn = turnStyle::oneShot,
        .asks = false,
        .oneShot = {
            .args = [](const turnRequest& turn) -> std::vector<std::string> {
                return {"--print", turn.prompt, "--output-format", "json", "--add-dir", turn.cwd.path};
            },
            .parse = [](std::string_view out, std::string_view prompt) -> std::optional<RunResult> {
                AgyParse parsed = parseAgyResult(out, prompt);
                if (!parsed.found) return std::nullopt;
                return std::move(parsed.result);
            },
        },
    };
    return tool;
}

}  // namespace korvane
