/*
 * Runs a tool through runCLI, passing its output to a toolOutput chunk by chunk and collecting its
 * standard error when that is kept apart.
 */
#include "agents/watched_run.hpp"

namespace korvane {

CLIOutput runWatched(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                     const workFolder& cwd, std::optional<std::string> input, toolOutput& lines, bool errorsApart,
                     std::shared_ptr<platform::inputFeed> feed) {
    platform::processOptions opts;
    opts.folder = cwd.opened;
    opts.input = std::move(input);
    opts.feed = std::move(feed);
    cappedBuffer errors;
    if (errorsApart) opts.errors = [&](std::string_view chunk) { errors.Write(chunk); };
    CLIOutput cli = runCLI(ctx, path, args, cwd.path, opts, [&](std::string_view chunk) { lines.write(chunk); });
    // Only after runCLI returns is a last line without a line feed known to be complete.
    lines.finish();
    cli.errors = errors.String();
    return cli;
}

}  // namespace korvane
