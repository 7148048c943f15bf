// The persisted configuration: both relay identities and the provider's
// settings, kept in one JSON file that only enrolment and provider start write.
#pragma once

#include <chrono>

#include "agents/permission_mode.hpp"

#include <memory>
#include <string>

#include "app/core/trust_config.hpp"
#include "protocol/client.hpp"

namespace korvane {

struct appConfig {
    std::string Server;
    std::string MeshID;
    // Identities are never changed once stored; a new enrolment stores a new
    // record, so a copy of the config can keep using the old one safely.
    std::shared_ptr<const Client> Provider;
    std::shared_ptr<const Client> Consumer;
    std::string WorkDir;
    std::string DefaultBackend;
    bool Mock = false;
    // Lets a client send a prompt unsealed when its home PC has no sealing
    // key. Off unless the user sets it in the file; the faces show it when on.
    bool AllowUnsealed = false;
    trustSettings Trust;
    // Starts the provider when korvane starts, in the mode it last ran in
    // (Mock). Off unless the user turns it on.
    bool ResumeProvider = false;
    // Lets codex work in a folder that is not a git repository (it refuses
    // one by default, as a guard against changes nothing can undo). Off
    // unless the user turns it on.
    bool CodexOutsideGit = false;
    // The most a remote question may do on this home PC (a permission mode's
    // name); empty is "edits". "full-auto" only when the owner sets it.
    std::string ModeCeiling;
    // Minutes a request of the agent's waits for its client's decision
    // before it is denied; 0 is 10.
    int64_t ApprovalTimeoutMinutes = 0;
};

// The ceiling the configuration sets (an unknown name counts as the default).
permissionMode modeCeiling(const appConfig& cfg);
// The time a request waits for a decision.
std::chrono::minutes approvalTimeout(const appConfig& cfg);
inline constexpr permissionMode defaultModeCeiling = permissionMode::edits;
inline constexpr int64_t defaultApprovalMinutes = 10;
inline constexpr int64_t maxApprovalMinutes = 24 * 60;

// The file's text: two-space indentation, no line feed after the closing brace.
std::string encodeConfig(const appConfig& cfg);

// What decodeConfig could not read; true when it read all of it.
struct configRead {
    std::string problem;       // the first thing that could not be read
    bool trustUnread = false;  // the trust settings were among it (or the text is not JSON)
    explicit operator bool() const { return problem.empty(); }
};

// Fills `cfg` from the file's text. Text that is not one JSON object decodes
// nothing; a key of the wrong type, or one entry of a list that cannot be
// read, is skipped and the rest still loads.
configRead decodeConfig(std::string_view text, appConfig& cfg);

// A file that goes with the configuration at `cfgPath`, beside it: `name`
// for the default "config.json", else "<stem>.<name>", so that two
// configurations in one folder keep theirs apart. "" without a path.
std::string besideConfig(const std::string& cfgPath, std::string_view name);

// The default location of the configuration file: the user's configuration
// folder + korvane/config.json, or "korvane.json" in the current folder when
// the system names no such folder.
std::string defaultConfigPath();

}  // namespace korvane
