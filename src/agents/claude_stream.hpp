// Claude Code's stream-json (`-p --output-format stream-json --verbose`): one
// JSON record a line. The assistant's messages and its tool uses become
// progress lines; the last result record is the answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agents/backends.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

// What a two-way session does with the records that are not progress, on
// the reading thread.
struct claudeTraffic {
    // A control record (a request, a request taken back, an answer to ours).
    std::function<void(const Json& record)> control;
    // The turn's result has come.
    std::function<void()> result;
    // A control request too long to be read whole, by its id.
    std::function<void(const std::string& id)> unreadable;
};

class claudeStream {
public:
    // `prompt` must outlive the reader: a result without an input count
    // gets the prompt's estimate.
    explicit claudeStream(std::string_view prompt, claudeTraffic traffic = {})
        : prompt_(prompt), traffic_(std::move(traffic)) {}

    // One line of output: the progress text it makes ("" for none). Tool
    // results and the records' JSON are never shown; a line that is not JSON
    // (a warning) is shown as it is.
    std::string line(std::string_view text, bool whole);

    // The last usable result record so far, read as the one-shot JSON is.
    const ClaudeParse& parsed() const { return parsed_; }

private:
    std::string_view prompt_;
    claudeTraffic traffic_;
    ClaudeParse parsed_;
};

// One short line for a tool use, without a line feed: "▶ Bash: npm test",
// "✎ Edit src/app.ts", "• Grep: TODO"; the name and the most telling field
// of its input, cut to kProgressLineRunes.
std::string toolUseLine(std::string_view name, const Json& input);

// The field of a tool use's input its line shows ("npm test", "src/app.ts"),
// uncut; "" when it has none.
std::string toolUseDetail(std::string_view name, const Json& input);

}  // namespace korvane
