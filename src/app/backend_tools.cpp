// The three backends that run a real agent tool. Claude Code and Codex read
// the prompt on standard input: on the command line a prompt starting with
// "-" would be taken for an option, and command lines are short (128 KiB an
// argument on Linux, 32 K characters on Windows, 8 K through cmd.exe) while a
// job may carry megabytes. Antigravity takes it as an argument, so prompts
// that cannot travel that way are refused before anything starts.
#include "app/backends.hpp"
#include "app/executor.hpp"
#include "base/utf8.hpp"

namespace korvane {
namespace {

platform::processOptions startIn(const workFolder& cwd, std::optional<std::string> input = std::nullopt) {
    platform::processOptions opts;
    opts.folder = cwd.opened;
    opts.input = std::move(input);
    return opts;
}

}  // namespace

Detection claudeBackend::Detect() { return detectBinary("claude"); }
std::string claudeBackend::Name() { return "claude"; }

RunOutput claudeBackend::Run(const Context& ctx, const std::string& prompt, const workFolder& cwd,
                            const progressSink&) {
    CLIOutput cli = runCLI(ctx, path, {"-p", "--output-format", "json"}, cwd.path, startIn(cwd, prompt));
    ClaudeParse parsed = parseClaudeResult(cli.text, prompt);
    // Claude Code exits non-zero when its result is an error ("Not logged
    // in", say): the envelope's text is the answer, not the raw JSON, and the
    // exit status stays with the error as its cause, for the log.
    if (cli.err && parsed.found)
        return {std::move(parsed.result), Error::causedBy("claude reported an error", std::move(*cli.err))};
    if (cli.err) return {RunResult{.Text = std::move(cli.text)}, std::move(cli.err)};
    if (parsed.found && parsed.isError)
        return {std::move(parsed.result), Error("claude reported an error")};
    if (parsed.found) return {std::move(parsed.result), std::nullopt};
    // Output that is not the expected JSON (a plain error text, say) is the answer.
    return {estimatedResult(cli.text), std::nullopt};
}

Detection codexBackend::Detect() { return detectBinary("codex"); }
std::string codexBackend::Name() { return "codex"; }

RunOutput codexBackend::Run(const Context& ctx, const std::string& prompt, const workFolder& cwd,
                            const progressSink&) {
    // Codex prints no machine-readable usage, so both counts are always estimates,
    // also for a failed run whose output is passed back. "-" tells it to read
    // the prompt from standard input.
    CLIOutput cli = runCLI(ctx, path, {"exec", "-"}, cwd.path, startIn(cwd, prompt));
    RunResult r;
    r.Used.OutputTokens = estimateTokens(cli.text);
    r.Used.InputTokens = estimateTokens(prompt);
    r.Used.TokensEstimated = true;
    r.Text = std::move(cli.text);
    return {std::move(r), std::move(cli.err)};
}

Detection agyBackend::Detect() { return detectBinary("agy"); }
std::string agyBackend::Name() { return "agy"; }

RunOutput agyBackend::Run(const Context& ctx, const std::string& prompt, const workFolder& cwd,
                            const progressSink&) {
    if (prompt.starts_with("-"))
        return {RunResult{}, Error("prompt starts with \"-\": agy would read it as an option, so it was not started")};
    std::vector<std::string> args = {"--print", prompt, "--output-format", "json", "--add-dir", cwd.path};
    if (auto fits = commandLineFits(path, args); !fits)
        return {RunResult{}, Error::wrap("prompt too long for agy's command line: %w", fits.error())};
    CLIOutput cli = runCLI(ctx, path, args, cwd.path, startIn(cwd));
    if (cli.err) return {RunResult{.Text = std::move(cli.text)}, std::move(cli.err)};
    AgyParse parsed = parseAgyResult(cli.text, prompt);
    if (parsed.found) return {std::move(parsed.result), std::nullopt};
    return {estimatedResult(cli.text), std::nullopt};
}

}  // namespace korvane
