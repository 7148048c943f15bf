// Codex's JSONL events (`codex exec --json`): what the agent says and does
// becomes progress lines; the last agent message is the answer, the turns'
// usage its token counts, a failed turn or an error event its failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/backends.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

struct CodexParse {
    RunResult result;      // Text: the last agent message; Used: summed over the turns
    bool events = false;   // at least one event was read: not an older Codex's plain output
    bool usage = false;    // a finished turn gave its counts
    std::optional<std::string> failure;  // the message of the last turn.failed or error event
    std::string thread;    // thread_id of thread.started, for continuing the session
};

class codexEvents {
public:
    // One line of output: the progress text it makes ("" for none). A line
    // that is no event (a warning, an older Codex's answer) is shown as it is.
    std::string line(std::string_view text, bool whole);

    const CodexParse& parsed() const { return parsed_; }

private:
    std::string itemProgress(const Json& item);
    // Whether `id` should be shown now: an item appears in up to three events,
    // but says the same in all of them; a todo list is shown as it changes.
    bool firstShown(const std::string& id, const std::string& line);

    CodexParse parsed_;
    std::unordered_map<std::string, std::string> shown_;  // item id -> its last progress text
};

}  // namespace korvane
