// Codex's JSONL events (`codex exec --json`): what the agent says and does
// becomes progress lines; the last agent message is the answer, the turns'
// usage its token counts, a failed turn or an error event its failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents/backends.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

struct codexParse {
    RunResult result;      // Text: the last agent message; Used: summed over the turns
    bool events = false;   // at least one event was read: not an older Codex's plain output
    bool usage = false;    // a finished turn gave its counts
    std::optional<std::string> failure;  // the message of the last turn.failed or error event
    std::string thread;    // thread_id of thread.started, for continuing the session
    std::vector<deniedUse> denied;  // changes and commands that were refused, not run
};

class codexEvents {
public:
    // One line of output: the progress text it makes ("" for none). A line
    // that is not JSON (a warning, an older Codex's answer) is shown as it
    // is; JSON that is no event is not shown at all.
    std::string line(std::string_view text, bool whole);

    const codexParse& parsed() const { return parsed_; }

private:
    std::string itemProgress(const Json& item);
    // Whether `line` says something new about the item `id`: an item comes
    // in up to three events that mostly say the same, while a todo list is
    // worth showing each time it changes.
    bool showsNew(const std::string& id, const std::string& line);

    codexParse parsed_;
    std::unordered_map<std::string, std::string> shown_;  // item id -> its last progress text
};

}  // namespace korvane
