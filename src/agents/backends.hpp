// The agent backends: each turns one prompt into one answer by running a local
// agent tool (or, for the mock, by answering itself), and reports the answer
// with its token counts and cost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_turn.hpp"
#include "agents/denials.hpp"
#include "agents/detect.hpp"
#include "agents/permission_mode.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "base/usage.hpp"
#include "platform/process.hpp"

namespace korvane {

// The outcome of one run, as sent back through the relay and recorded in the
// statistics. A count of 0 means the count is not known.
struct RunResult {
    std::string Text;
    Usage Used;
    std::string Session;  // the agent session the run happened in; "" when the tool keeps none
};

// Text is filled also when err is set (the captured output of a failed run).
struct RunOutput {
    RunOutput() = default;
    RunOutput(RunResult r, std::optional<Error> e, std::string l = {})
        : result(std::move(r)), err(std::move(e)), log(std::move(l)) {}

    RunResult result;
    std::optional<Error> err;
    std::string log;  // what the tool wrote to its standard error: for the log, never the answer
};

// The folder a run happens in: its path as the job names it, and, when the
// provider has opened and checked it, the open folder the tool starts in.
struct workFolder {
    workFolder(std::string p, std::shared_ptr<const platform::openedFolder> o = nullptr)
        : path(std::move(p)), opened(std::move(o)) {}
    workFolder(const char* p) : path(p) {}
    std::string path;
    std::shared_ptr<const platform::openedFolder> opened;
};

// Receives readable lines of what the agent is doing while it runs (its
// messages, one short line per tool use), each line ending in a line feed,
// on the thread that runs the tool. Not raw tool protocol.
using progressSink = std::function<void(std::string_view lines)>;

// What one turn is asked to do.
struct turnRequest {
    std::string prompt;
    workFolder cwd;
    std::string session;  // "" starts a new agent session; else see checkSessionID
    permissionMode mode = permissionMode::readOnly;
};

class backend {
public:
    virtual ~backend();
    virtual Detection Detect() = 0;
    virtual std::string Name() = 0;
    // Whether the tool can stop to ask its user; one that cannot runs only
    // "read only" or "full auto" (claude, codex and the mock can).
    virtual bool asks() const { return false; }
    // One turn. The context ending (a cancel, the time limit) interrupts it:
    // the session ends the turn cleanly where its tool allows, then kills
    // the tool's whole tree. Requests go out through `events.asked`; their
    // decisions come in through `decisions` (never null when asks()).
    virtual RunOutput Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                          decisionBox* decisions) = 0;
};

struct agentTool;

// A backend whose name, detection and whether it asks are its tool's
// descriptor's (agent_tool.hpp).
class describedBackend : public backend {
public:
    explicit describedBackend(const agentTool& tool) : tool_(tool) {}
    Detection Detect() override;
    std::string Name() override;
    bool asks() const override;

private:
    const agentTool& tool_;
};

// The backends that tests and the table's rows make directly.
class claudeBackend : public describedBackend {
public:
    claudeBackend();
    std::string path;  // full path of the tool, set by backendByName
    RunOutput Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                  decisionBox* decisions) override;
};

class codexBackend : public describedBackend {
public:
    codexBackend();
    std::string path;
    bool outsideGit = false;  // may work in a folder that is not a git repository
    RunOutput Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                  decisionBox* decisions) override;
};

// Calls no tool: answers itself, for trying the system end to end.
class mockBackend : public describedBackend {
public:
    mockBackend();
    RunOutput Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                  decisionBox* decisions) override;
};

// A session id goes onto the tool's command line, so only a plain token is
// taken: letters, digits, "-" and "_", 1 to 128 of them, the first a letter
// or digit (never an option). The error says so.
Status checkSessionID(std::string_view id);

// What the provider's settings change in how the tools run.
struct toolSettings {
    bool codexOutsideGit = false;
};

// The setting's name as the user sees it, for texts that point to it.
inline constexpr const char* kCodexOutsideGitSetting = "let codex work in folders that are not git repositories";

// A tool's name or alias of the table (agent_tools.hpp), matched exactly; ""
// is its first tool. A real backend is detected afresh (lookup and version
// probe) on every call.
Result<std::shared_ptr<backend>> backendByName(const std::string& name, const toolSettings& settings = {});

// A quarter of the code points, rounded up; each invalid UTF-8 byte counts one.
int64_t estimateTokens(std::string_view text);

// Text as the answer, its output tokens estimated, no input count, no cost.
RunResult estimatedResult(std::string_view text);

// Estimates the input count from the prompt when the tool gave none.
void estimateMissingInput(Usage& used, std::string_view prompt);

struct ClaudeParse {
    RunResult result;
    bool isError = false;           // the tool flagged its own answer as an error
    bool found = false;             // a usable result was found
    std::string session;            // the result's session_id, for continuing the session
    std::vector<deniedUse> denied;  // its permission_denials
};

struct AgyParse {
    RunResult result;
    bool found = false;
};

// Both read the JSON values the tool printed, starting at the first "{", and
// take the first value that carries an answer or an output count.
ClaudeParse parseClaudeResult(std::string_view raw, std::string_view prompt);
AgyParse parseAgyResult(std::string_view raw, std::string_view prompt);

}  // namespace korvane
