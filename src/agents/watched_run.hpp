// Runs a tool whose output is read for progress as it comes, the way the
// claude and the one-shot backends start theirs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/backends.hpp"
#include "agents/executor.hpp"
#include "agents/tool_output.hpp"

namespace korvane {

// With `errorsApart` the tool's standard error is its own log (warnings, log
// lines): kept for the log and a failure's text, never shown as progress.
// With a `feed` its standard input stays open for what the session writes.
CLIOutput runWatched(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                     const workFolder& cwd, std::optional<std::string> input, toolOutput& lines,
                     bool errorsApart = false, std::shared_ptr<platform::inputFeed> feed = nullptr);

}  // namespace korvane
