// Child processes bound to a deadline: the agent tools and their --version
// probes. One pipe carries both output streams so they interleave in the
// order the tool writes them; standard input is the null device; when the
// context ends the whole tree the tool started is killed, not just the tool.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace korvane::platform {

using OutputSink = std::function<void(std::string_view)>;

// Starts `program` (a full path) with `args` in the folder `cwd` (empty: this
// process's folder) and feeds everything it prints to `sink`, on the calling
// thread, until it ends. Returns its exit code, or an error when it could not
// be started ("fork/exec <path>: ..."), when it died of a signal
// ("signal: killed") or when `ctx` ended and it was killed. Whatever the tool
// left running in its process group (job object on Windows) dies with it
// when the run ends.
Result<int> runProcess(const Context& ctx, const std::string& program,
                       const std::vector<std::string>& args, const std::string& cwd,
                       const OutputSink& sink);

#ifdef _WIN32
// As runProcess, but with a command line built by the caller: for cmd.exe,
// whose parsing the standard argument quoting does not match.
Result<int> runProcessCommandLine(const Context& ctx, const std::string& program,
                                  const std::string& commandLine, const std::string& cwd,
                                  const OutputSink& sink);
#endif

// The error a non-zero exit code is reported with: "exit status N".
Error exitStatusError(int code);

}  // namespace korvane::platform
