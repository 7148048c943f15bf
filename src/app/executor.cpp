#include "app/executor.hpp"

#include <cctype>

#include "platform/lookup.hpp"
#include "platform/process.hpp"
#include "platform/winquote.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16_windows.hpp"
#endif

namespace korvane {

namespace {

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])));
        if (c != suffix[i]) return false;
    }
    return true;
}

// cmd.exe from the system folder first: a cmd.exe planted earlier on PATH
// must not receive the prompts.
Result<std::string> findCmd() {
#ifdef _WIN32
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::wstring candidate = std::wstring(sys, n) + L"\\cmd.exe";
        DWORD attrs = GetFileAttributesW(candidate.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            return platform::narrow(candidate);
        }
    }
#endif
    return platform::lookPath("cmd.exe");
}

}  // namespace

bool isBatchScript(std::string_view path) { return endsWithNoCase(path, ".cmd") || endsWithNoCase(path, ".bat"); }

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
                    const std::string& cwd, const platform::OutputSink& sink) {
    if (!isBatchScript(path)) return platform::runProcess(ctx, path, args, cwd, sink);

    // Checked before anything starts: an argument cmd.exe cannot carry
    // intact must not reach it at all.
    auto line = platform::buildBatchCommandLine(path, args);
    if (!line) return fail(line.error());
    auto cmd = findCmd();
    if (!cmd) return fail(cmd.error());
#ifdef _WIN32
    return platform::runProcessCommandLine(ctx, *cmd, *line, cwd, sink);
#else
    std::vector<std::string> cmdArgs = {"/c", path};
    cmdArgs.insert(cmdArgs.end(), args.begin(), args.end());
    return platform::runProcess(ctx, *cmd, cmdArgs, cwd, sink);
#endif
}

CLIOutput runCLI(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                 const std::string& cwd) {
    cappedBuffer buf;
    auto code = runTool(ctx, path, args, cwd, [&buf](std::string_view s) { buf.Write(s); });
    const std::string program = isBatchScript(path) ? "cmd.exe" : path;
    if (!code) return {buf.String(), Error::withPrefix(program + " exited: ", code.error())};
    if (*code != 0) return {buf.String(), Error::withPrefix(program + " exited: ", platform::exitStatusError(*code))};
    return {buf.String(), std::nullopt};
}

}  // namespace korvane
