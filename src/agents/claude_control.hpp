// Claude Code's control protocol (`--input-format stream-json
// --permission-prompt-tool stdio`): the records it writes when a tool use
// needs its user's say-so or is taken back, and the lines written to its
// standard input: a turn's prompt, a decision, an interrupt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agents/approval.hpp"
#include "agents/permission_mode.hpp"
#include "base/json.hpp"

namespace korvane {

// One `can_use_tool` request as the session holds it until it is decided.
struct claudeAsk {
    approvalRequest request;  // request.id is the tool's request_id
    Json input;               // the tool use's input as the tool asked for it
    Json suggestions;         // its permission_suggestions; null when it gave none
};

// A `control_request` of subtype `can_use_tool` as what its user is asked;
// nullopt for any other record and for one without a request id. A command
// runs in `folder`, the session's own.
std::optional<claudeAsk> readClaudeAsk(const Json& record, std::string_view folder);

// The request id a `control_cancel_request` takes back; "" for any other record.
std::string readClaudeCancel(const Json& record);

// The `control_response` line, with its line feed, that answers `ask` with
// `d`. Allowing for the conversation gives the tool its own suggestions back
// held for this session only (nothing is written into the user's folder),
// without those that would lift the session above `mode`.
std::string claudeDecisionLine(const claudeAsk& ask, const approvalDecision& d, permissionMode mode);

// The `--permission-mode` a session in `mode` runs with. Read only and full
// auto run as "default", their requests denied or allowed by korvane
// itself: the tool is never told to skip its own checks.
std::string_view claudePermissionMode(permissionMode mode);

// A turn's prompt as the user message line.
std::string claudePromptLine(std::string_view prompt);

// The line that interrupts the running turn; `id` names the request.
std::string claudeInterruptLine(std::string_view id);

}  // namespace korvane
