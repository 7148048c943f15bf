// The three backends that run a real agent tool. The prompt always travels as
// one command-line argument; the tools get nothing on standard input.
#include "app/backends.hpp"
#include "app/executor.hpp"

namespace korvane {

Detection claudeBackend::Detect() { return detectBinary("claude"); }
std::string claudeBackend::Name() { return "claude"; }

RunOutput claudeBackend::Run(const Context& ctx, const std::string& prompt, const std::string& cwd) {
    CLIOutput cli = runCLI(ctx, path, {"-p", prompt, "--output-format", "json"}, cwd);
    if (cli.err) return {RunResult{.Text = std::move(cli.text)}, std::move(cli.err)};
    ClaudeParse parsed = parseClaudeResult(cli.text, prompt);
    if (parsed.found && parsed.isError)
        return {std::move(parsed.result), Error("claude reported an error")};
    if (parsed.found) return {std::move(parsed.result), std::nullopt};
    // Output that is not the expected JSON (a plain error text, say) is the answer.
    return {estimatedResult(cli.text), std::nullopt};
}

Detection codexBackend::Detect() { return detectBinary("codex"); }
std::string codexBackend::Name() { return "codex"; }

RunOutput codexBackend::Run(const Context& ctx, const std::string& prompt, const std::string& cwd) {
    // Codex prints no machine-readable usage, so both counts are always estimates,
    // also for a failed run whose output is passed back.
    CLIOutput cli = runCLI(ctx, path, {"exec", prompt}, cwd);
    RunResult r;
    r.OutputTokens = estimateTokens(cli.text);
    r.InputTokens = estimateTokens(prompt);
    r.TokensEstimated = true;
    r.Text = std::move(cli.text);
    return {std::move(r), std::move(cli.err)};
}

Detection agyBackend::Detect() { return detectBinary("agy"); }
std::string agyBackend::Name() { return "agy"; }

RunOutput agyBackend::Run(const Context& ctx, const std::string& prompt, const std::string& cwd) {
    CLIOutput cli = runCLI(ctx, path,
                           {"--print", prompt, "--output-format", "json", "--add-dir", cwd}, cwd);
    if (cli.err) return {RunResult{.Text = std::move(cli.text)}, std::move(cli.err)};
    AgyParse parsed = parseAgyResult(cli.text, prompt);
    if (parsed.found) return {std::move(parsed.result), std::nullopt};
    return {estimatedResult(cli.text), std::nullopt};
}

}  // namespace korvane
