#include "agents/executor.hpp"

#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/fspath.hpp"
#include "base/strings.hpp"
#include "platform/lookup.hpp"
#include "platform/system.hpp"
#include "platform/process.hpp"
#include "platform/winquote.hpp"

#ifdef _WIN32
#include "platform/utf16_windows.hpp"
#endif

namespace korvane {

namespace {

// cmd.exe from the system folder first: a cmd.exe planted earlier on PATH
// must not receive the prompts.
Result<std::string> findCmd() {
    if (auto sys = platform::systemFolder()) {
        std::string candidate = *sys + "\\cmd.exe";
        std::error_code ec;
        if (std::filesystem::is_regular_file(toPath(candidate), ec)) return candidate;
    }
    return platform::lookPath("cmd.exe");
}

}  // namespace

Status commandLineFits(const std::string& path, const std::vector<std::string>& args) {
#ifdef _WIN32
    const bool batch = isBatchScript(path);
    std::string line;
    if (batch) {
        auto built = platform::buildBatchCommandLine(path, args);
        if (!built) return fail(built.error());
        line = *built;
    } else {
        line = platform::buildWindowsCommandLine(path, args);
    }
    const size_t limit = batch ? 8191 : 32767;
    const size_t length = platform::widen(line).size();
    if (length > limit)
        return fail(std::to_string(length) + " characters, and Windows allows " + std::to_string(limit) +
                    (batch ? " through cmd.exe" : ""));
#else
    // Linux takes at most 128 KiB in one argument (terminating NUL
    // included); the whole list shares a limit with the environment.
    constexpr size_t perArgument = 131072 - 1;
    const long sys = sysconf(_SC_ARG_MAX);
    const size_t total = sys > 0 ? static_cast<size_t>(sys) / 4 : 262144;
    size_t sum = path.size() + 1;
    for (const auto& a : args) {
        if (a.size() > perArgument)
            return fail(std::to_string(a.size()) + " bytes in one argument, and this system allows " +
                        std::to_string(perArgument));
        sum += a.size() + 1;
    }
    if (sum > total) return fail(std::to_string(sum) + " bytes, and this program allows " + std::to_string(total));
#endif
    return {};
}

bool isBatchScript(std::string_view path) {
    std::string lower = lowerASCII(path);
    return lower.ends_with(".cmd") || lower.ends_with(".bat");
}

size_t cappedBuffer::Write(std::string_view p) {
    // Only the marker takes the buffer past the limit. A buffer filled to
    // exactly the limit still gets the marker when more output arrives, so
    // dropped output is never passed off as the whole answer.
    if (b.size() > limit) return p.size();
    size_t room = limit - b.size();
    if (p.size() <= room) {
        b.append(p);
    } else {
        b.append(p.substr(0, room));
        b.append(marker);
    }
    return p.size();
}

Result<int> runTool(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                    const std::string& cwd, const platform::OutputSink& sink, const platform::processOptions& opts) {
    if (!isBatchScript(path)) return platform::runProcess(ctx, path, args, cwd, sink, opts);

    // Checked before anything starts: an argument cmd.exe cannot carry
    // intact must not reach it at all.
    auto line = platform::buildBatchCommandLine(path, args);
    if (!line) return fail(line.error());
    auto cmd = findCmd();
    if (!cmd) return fail(cmd.error());
#ifdef _WIN32
    return platform::runProcessCommandLine(ctx, *cmd, *line, cwd, sink, opts);
#else
    std::vector<std::string> cmdArgs = {"/c", path};
    cmdArgs.insert(cmdArgs.end(), args.begin(), args.end());
    return platform::runProcess(ctx, *cmd, cmdArgs, cwd, sink, opts);
#endif
}

CLIOutput runCLI(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                 const std::string& cwd, const platform::processOptions& opts, const platform::OutputSink& observe) {
    cappedBuffer buf;
    auto capture = [&](std::string_view s) {
        buf.Write(s);
        if (observe) observe(s);
    };
    auto code = runTool(ctx, path, args, cwd, capture, opts);
    const std::string program = isBatchScript(path) ? "cmd.exe" : path;
    if (!code) return {buf.String(), Error::withPrefix(program + " exited: ", code.error()), {}};
    if (*code != 0)
        return {buf.String(), Error::withPrefix(program + " exited: ", platform::exitStatusError(*code)), {}};
    return {buf.String(), std::nullopt, {}};
}

std::string failureText(const CLIOutput& cli) {
    return isBlank(cli.text) ? std::string(trimSpace(cli.errors)) : cli.text;
}

}  // namespace korvane
