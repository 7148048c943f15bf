// Child processes bound to a deadline: the agent tools and their --version
// probes. One pipe carries both output streams so they interleave in the
// order the tool writes them (unless the caller asks for standard error
// apart); standard input is the null device or a text
// the caller hands over; when the context ends the whole tree the tool
// started is killed, not just the tool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "base/context.hpp"
#include "base/result.hpp"
#include "platform/input_feed.hpp"

namespace korvane::platform {

using OutputSink = std::function<void(std::string_view)>;

// A folder held open from the moment it is checked until the tool started in
// it has ended, so that the tool starts in the very folder that was checked
// even when a path on the way to it is swapped for a link in between.
// POSIX: the child changes into the open descriptor. Windows: the folder is
// opened without delete sharing, so it cannot be renamed or replaced while
// held, and the child starts in the path the open handle has.
class openedFolder {
public:
    // Fails when `path` is not an existing folder.
    static Result<std::shared_ptr<const openedFolder>> open(const std::string& path);
    ~openedFolder();
    openedFolder(const openedFolder&) = delete;
    openedFolder& operator=(const openedFolder&) = delete;

    // Where the opened folder really is: every link resolved.
    const std::string& realPath() const { return real_; }
    // The descriptor (POSIX) or HANDLE (Windows).
    intptr_t native() const { return native_; }

private:
    openedFolder(intptr_t native, std::string real) : native_(native), real_(std::move(real)) {}
    intptr_t native_;
    std::string real_;
};

// What a child gets besides its program, arguments and folder.
struct processOptions {
    // Written to standard input, which is then closed. Without it standard
    // input is the null device.
    std::optional<std::string> input;
    // Instead of `input`: standard input stays open and carries what is
    // written to the feed, until the feed is closed (platform/input_feed.hpp).
    std::shared_ptr<inputFeed> feed;
    // Start here instead of in `cwd`.
    std::shared_ptr<const openedFolder> folder;
    // When set, standard error has a pipe of its own and what comes through
    // it goes here instead of to the output sink, on the calling thread, as
    // it arrives: a tool's own log kept apart from what it reports.
    OutputSink errors;
};

// Starts `program` (a full path) with `args` in the folder `cwd` (empty: this
// process's folder) and feeds everything it prints to `sink`, on the calling
// thread, until it ends. Returns its exit code, or an error when it could not
// be started ("fork/exec <path>: ..."), when it died of a signal
// ("signal: killed") or when `ctx` ended and it was killed. Whatever the tool
// left running in its process group (job object on Windows) dies with it
// when the run ends.
Result<int> runProcess(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const OutputSink& sink, const processOptions& opts = {});

#ifdef _WIN32
// As runProcess, but with a command line built by the caller: for cmd.exe,
// whose parsing the standard argument quoting does not match.
Result<int> runProcessCommandLine(const Context& ctx, const std::string& program, const std::string& commandLine,
                                  const std::string& cwd, const OutputSink& sink, const processOptions& opts = {});
#endif

// The error a non-zero exit code is reported with: "exit status N".
Error exitStatusError(int code);

}  // namespace korvane::platform
