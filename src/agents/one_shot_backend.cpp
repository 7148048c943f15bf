// The backend of a tool that answers one prompt per process: the prompt
// travels on its command line, so one that would read as an option, or that
// the command line cannot carry, is refused before anything starts. Its
// output is shown line by line as it comes: such a tool has no progress
// records of its own.
#include "agents/agent_tool.hpp"
#include "agents/agent_tools.hpp"
#include "agents/executor.hpp"
#include "agents/progress_text.hpp"
#include "agents/tool_output.hpp"
#include "agents/watched_run.hpp"

namespace korvane {
namespace {

class oneShot : public describedBackend {
public:
    oneShot(const agentTool& tool, std::string path) : describedBackend(tool), tool_(tool), path_(std::move(path)) {}

    RunOutput Run(const Context& ctx, const turnRequest& turn, const turnEvents& events, decisionBox*) override {
        const std::string name(tool_.name);
        const std::string& prompt = turn.prompt;
        if (!turn.session.empty())
            return {RunResult{}, Error(name + " keeps no sessions: start a new conversation to ask " + name +
                                       ", it was not started")};
        if (prompt.starts_with("-"))
            return {RunResult{},
                    Error("prompt starts with \"-\": " + name + " would read it as an option, so it was not started")};
        std::vector<std::string> args = tool_.oneShot.args(turn);
        if (auto fits = commandLineFits(path_, args); !fits)
            return {RunResult{}, Error::wrap("prompt too long for " + name + "'s command line: %w", fits.error())};
        toolOutput lines(
            kPlainLineBytes, [](std::string_view l, bool) { return plainLine(l); }, events.progress);
        CLIOutput cli = runWatched(ctx, path_, args, turn.cwd, std::nullopt, lines);
        if (cli.err) return {RunResult{.Text = std::move(cli.text), .Used = {}}, std::move(cli.err)};
        if (auto parsed = tool_.oneShot.parse(cli.text, prompt)) return {std::move(*parsed), std::nullopt};
        return {estimatedResult(cli.text), std::nullopt};
    }

private:
    const agentTool& tool_;
    std::string path_;
};

}  // namespace

std::shared_ptr<backend> oneShotBackend(const agentTool& tool, const std::string& path) {
    return std::make_shared<oneShot>(tool, path);
}

}  // namespace korvane
