// Claude Code's stream-json (`-p --output-format stream-json --verbose`): one
// JSON record a line. The assistant's messages and its tool uses become
// progress lines; the last result record is the answer.
#pragma once

#include <string>
#include <string_view>

#include "agents/backends.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

class claudeStream {
public:
    // `prompt` must outlive the reader: a result without an input count
    // gets the prompt's estimate.
    explicit claudeStream(std::string_view prompt) : prompt_(prompt) {}

    // One line of output: the progress text it makes ("" for none). Tool
    // results and the records' JSON are never shown; a line that is not JSON
    // (a warning) is shown as it is.
    std::string line(std::string_view text, bool whole);

    // The last usable result record so far, read as the one-shot JSON is.
    const ClaudeParse& parsed() const { return parsed_; }

private:
    std::string_view prompt_;
    ClaudeParse parsed_;
};

// One short line for a tool use, without a line feed: "▶ Bash: npm test",
// "✎ Edit src/app.ts", "• Grep: TODO"; the name and the most telling field
// of its input, cut to kProgressLineRunes.
std::string toolUseLine(std::string_view name, const Json& input);

}  // namespace korvane
