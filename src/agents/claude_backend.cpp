// Claude Code: a session of stream-json records on standard input and output
// that can stop to ask its user. It reads the prompt on standard input: on
// the command line a prompt starting with "-" would be taken for an option,
// and command lines are short (128 KiB an argument on Linux, 32 K characters
// on Windows, 8 K through cmd.exe) while a job may carry megabytes. Its
// output is read as it comes, for the progress shown while it runs.
#include "agents/agent_tool.hpp"
#include "agents/agent_tools.hpp"
#include "agents/backends.hpp"
#include "agents/claude_control.hpp"
#include "agents/claude_stream.hpp"
#include "agents/claude_turn.hpp"
#include "agents/executor.hpp"
#include "agents/interruptible_run.hpp"
#include "agents/tool_output.hpp"
#include "agents/watched_run.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

// A claude session's requests carry the whole change they ask for (a file's
// new content), and its result every denied one: read whole far beyond the
// answer's size, so that a request can be shown and the result seen, which
// ends the turn. A request longer still is denied unread.
constexpr size_t kSessionRecordBytes = 16u << 20;

// The run's folder as the job named it and as it really is: a tool reports
// paths under either.
std::vector<std::string> foldersOf(const workFolder& cwd) {
    return {cwd.path, cwd.opened ? cwd.opened->realPath() : std::string()};
}

RunOutput claudeOutcome(const claudeStream& stream, CLIOutput& cli, const std::string& prompt,
                        const std::string& session) {
    // Without a result record on a line of its own, the output is read as
    // the one-shot JSON was (a tool that printed that instead, or a plain
    // error text).
    ClaudeParse parsed = stream.parsed().found ? stream.parsed() : parseClaudeResult(cli.text, prompt);
    parsed.result.Session = firstNonEmpty({parsed.session, session});
    // Claude Code exits non-zero when its result is an error ("Not logged
    // in", say): the envelope's text is the answer, not the raw JSON, and the
    // exit status stays with the error as its cause, for the log.
    if (cli.err && parsed.found)
        return {std::move(parsed.result), Error::causedBy("claude reported an error", std::move(*cli.err))};
    // A tool that failed before it printed anything said why on its standard error.
    if (cli.err) return {RunResult{.Text = failureText(cli), .Used = {}, .Session = {}}, std::move(cli.err)};
    if (parsed.found && parsed.isError) return {std::move(parsed.result), Error("claude reported an error")};
    if (parsed.found) return {std::move(parsed.result), std::nullopt};
    // Output that is not the expected JSON (a plain error text, say) is the answer.
    return {estimatedResult(cli.text), std::nullopt};
}

// How long a stopped turn may take to end by itself before its tool is killed.
constexpr auto kInterruptGrace = std::chrono::seconds(3);

constexpr const char* kUnreadableRequest = "the request is too long to be shown to the user";

// The error of a run its context stopped, as a killed tool's would read.
Error stoppedError(const Context& ctx, const std::optional<Error>& cause) {
    std::string message = ctx.cancelled() ? "claude stopped: context canceled"
                                          : "claude stopped: context deadline exceeded";
    if (cause) return Error::causedBy(std::move(message), *cause);
    return Error(std::move(message));
}

}  // namespace

const agentTool& claudeTool() {
    static const agentTool tool{
        .name = "claude",
        .key = "claude",
        .shortLabel = "Claude",
        .label = "Claude Code",
        .turn = turnStyle::session,
        .asks = true,
        .make = [](const std::string& path, const toolSettings&) -> std::shared_ptr<backend> {
            auto b = std::make_shared<claudeBackend>();
            b->path = path;
            return b;
        },
    };
    return tool;
}

claudeBackend::claudeBackend() : describedBackend(claudeTool()) {}

RunOutput claudeBackend::Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                             decisionBox* decisions) {
    const std::string& prompt = turn.prompt;
    const std::string& session = turn.session;
    const workFolder& cwd = turn.cwd;
    std::vector<std::string> args = {"-p",
                                     "--input-format",
                                     "stream-json",
                                     "--output-format",
                                     "stream-json",
                                     "--verbose",
                                     "--permission-prompt-tool",
                                     "stdio",
                                     "--permission-mode",
                                     std::string(claudePermissionMode(turn.mode))};
    if (!session.empty()) {
        if (auto ok = checkSessionID(session); !ok) return {RunResult{}, ok.error()};
        // Joined to its option: as a value of its own it could be taken for
        // the next option should the check above ever let one through.
        args.push_back("--resume=" + session);
    }
    // The prompt goes in as the turn's one user message; standard input
    // stays open for the decisions and closes after the turn's result, which
    // ends the tool.
    auto feed = std::make_shared<platform::inputFeed>();
    auto control = std::make_shared<claudeTurn>(feed, turn.mode, cwd.path, refusalFor(turn.mode, decisions != nullptr));
    feed->write(claudePromptLine(prompt));
    claudeStream stream(prompt, {.control = [&](const Json& record) { control->record(record, events); },
                                 .result = [&] { feed->close(); },
                                 .unreadable = [&](const std::string& id) { control->refuse(id, kUnreadableRequest); }});
    toolOutput lines(
        kSessionRecordBytes, [&](std::string_view l, bool whole) { return stream.line(l, whole); }, events.progress);
    // A decision is written the moment it is put, on the putting thread; the
    // box may call its hook once more after the turn, so the hook owns what it uses.
    if (decisions) {
        auto drain = [decisions, control] {
            while (auto d = decisions->take()) control->decide(d->first, d->second);
        };
        decisions->onPut(drain);
        drain();
    }
    CLIOutput cli;
    bool killed = false;
    runInterruptible(
        ctx, kInterruptGrace, [&] { control->interrupt(); },
        [&](const Context& own) {
            cli = runWatched(own, path, args, cwd, std::nullopt, lines, true, feed);
            killed = own.done();
        });
    if (decisions) decisions->onPut({});
    for (const std::string& id : control->takeOpen())
        if (events.withdrawn) events.withdrawn(id);

    RunOutput out = claudeOutcome(stream, cli, prompt, session);
    if (stream.parsed().found)
        out.result.Text = withDenials(std::move(out.result.Text), stream.parsed().denied, foldersOf(cwd));
    // A turn that ended cleanly on the interrupt still did not finish; a
    // killed tool's error says so itself.
    if (ctx.done() && !killed) out.err = stoppedError(ctx, out.err);
    out.log = std::move(cli.errors);
    return out;
}

}  // namespace korvane
