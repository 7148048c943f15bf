// The permission mode a job runs in on this home PC: what its client asked
// for, capped by the home PC's ceiling, and read only where nobody could be
// asked; with the note its answer ends with when it ran with less.
#pragma once

#include <optional>
#include <string>

#include "agents/permission_mode.hpp"
#include "app/trust/rules.hpp"

namespace korvane {

struct runMode {
    permissionMode mode = permissionMode::readOnly;
    std::string note;  // "" when the job runs as it asked
};

struct runModeFacts {
    permissionMode ceiling = permissionMode::edits;
    bool relayCarries = false;  // the relay has client-messages and progress
    bool backendAsks = false;   // the agent can stop to ask (backend::asks)
};

// `signer` is the signed job's content, nullopt for an unsigned job.
runMode modeForJob(const std::optional<admittedJob>& signer, const runModeFacts& facts);

// The answer with the note after it, on a line of its own.
std::string withNote(const std::string& answer, const std::string& note);

}  // namespace korvane
