// What an agent asks its user while a turn runs, and the user's answer: the
// vocabulary the agent sessions, the provider and the faces share.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// One request of the agent's. Fields that do not apply are empty.
struct approvalRequest {
    std::string id;        // the session's id for it, unique within the turn
    std::string kind;      // "command", "edit", "question" or "tool" (anything else the tool wants to use)
    std::string tool;      // the tool's own name for what it wants to use: "Bash", "Write", "apply_patch", …
    std::string command;   // kind "command": the command line
    std::string folder;    // where the command runs, or the edit's folder
    std::string file;      // kind "edit": the file (several: one per line)
    std::string diff;      // kind "edit": the change as a unified diff, or the new content
    std::string reason;    // what the agent said it wants this for
    std::string question;  // kind "question": what the agent asks
    std::vector<std::string> options;  // kind "question": the answers it offers
};

enum class verdict {
    allow,
    allowForConversation,  // also the same request again, for the rest of the agent session
    deny,
};

struct approvalDecision {
    verdict what = verdict::deny;
    std::string reason;                // kind "deny": told to the agent; may be empty
    std::vector<std::string> answers;  // kind "question": the chosen or typed answers
};

// The names on the wire and in the local API: "allow", "allow-conversation", "deny".
const char* verdictName(verdict v);
bool verdictFromName(const std::string& name, verdict& out);

}  // namespace korvane
