// Runs an agent tool: its output captured up to a fixed cap, its process bound
// to the caller's context, a failure reported with the program's name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"

namespace korvane {

// Collects a tool's output up to `limit` bytes. The first write that does not
// fit is cut at the limit and followed by `marker`; later writes are dropped.
// Writes always report everything as taken so the tool never sees a failure
// and keeps running to its end.
class cappedBuffer {
public:
    static constexpr size_t limit = 262144;
    // A line feed, U+2026 and "[output truncated]": 22 bytes.
    static constexpr std::string_view marker = "\n\xE2\x80\xA6[output truncated]";

    size_t Write(std::string_view p);
    std::string String() const { return b; }

private:
    std::string b;
};

struct CLIOutput {
    std::string text;
    std::optional<Error> err;
    std::string errors;  // standard error, capped, when it was read apart
};

// Runs `path` with `args` in `cwd`. A .cmd or .bat file runs through cmd.exe
// with every argument passed unchanged (an argument holding a line break is
// refused and nothing starts). On failure — could not start, non-zero exit,
// killed when `ctx` ended — `err` is "<program> exited: <cause>" with the
// cause kept wrapped; the program is "cmd.exe" for a script. `text` holds the
// captured output in every case. `observe`, when set, is handed every chunk
// of output as it arrives, on the calling thread, also past the cap: the
// readers of a tool's live progress.
CLIOutput runCLI(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                 const std::string& cwd, const platform::processOptions& opts = {},
                 const platform::OutputSink& observe = {});

// Whether `args` can travel on the command line that starts `path`: on
// Windows the whole line within 32,767 characters (8,191 through cmd.exe),
// elsewhere each argument within 128 KiB and all of them within a quarter
// of the system's limit. The error says how long it is and what is allowed.
Status commandLineFits(const std::string& path, const std::vector<std::string>& args);

// True when `path`, ignoring letter case, ends in ".cmd" or ".bat".
bool isBatchScript(std::string_view path);

// What runCLI starts, without the cap and the error wrapping: the tool's exit
// code, or why it could not run or was killed. Scripts go through cmd.exe.
Result<int> runTool(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                    const std::string& cwd, const platform::OutputSink& sink,
                    const platform::processOptions& opts = {});

}  // namespace korvane
