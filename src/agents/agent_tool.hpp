// What the program knows of one agent tool, in one place: its names, how it
// is found and its version read, how a turn of it runs, whether it can ask.
// Each tool's file defines its descriptor beside its backend; the table in
// agent_tools.cpp is what everything else reads, so that a new tool is its
// file plus a row there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/backends.hpp"

namespace korvane {

// How one turn of the tool runs.
enum class turnStyle {
    builtIn,  // no process: the program answers itself (the mock)
    oneShot,  // one process per turn, the prompt among its arguments, the answer in what it prints
    session,  // one process per turn that speaks a protocol on its standard input and output
};

// A one-shot tool: its command line for a turn (the prompt travels in it, so
// a prompt that would read as an option or not fit is refused before the
// start), and the reader of what it printed (nullopt: no result in it, the
// output itself becomes the answer).
struct oneShotTurn {
    std::vector<std::string> (*args)(const turnRequest& turn) = nullptr;
    std::optional<RunResult> (*parse)(std::string_view out, std::string_view prompt) = nullptr;
};

struct agentTool {
    // What jobs, the settings and backendByName call it, and the command
    // looked up on the search path; its configuration folder is "." and this.
    std::string_view name{};
    std::string_view alias{};  // another name backendByName takes; "" for none
    // Its key in the detection JSON, the start-up log line and the faces' lists.
    std::string_view key{};
    std::string_view shortLabel{};  // in the compact window
    std::string_view label{};       // in the details window
    // Given alone to the found command for its version; its trimmed output is the version.
    std::string_view versionOption = "--version";
    turnStyle turn = turnStyle::session;
    // Whether a turn can stop to ask its user; one that cannot runs only
    // "read only" or "full auto".
    bool asks = false;
    // The backend for one job, with the tool's path as detection found it
    // ("" for a built-in one). Left null for a one-shot tool, whose backend
    // is made from `oneShot`.
    std::shared_ptr<backend> (*make)(const std::string& path, const toolSettings& settings) = nullptr;
    oneShotTurn oneShot{};
};

// The backend of a one-shot tool found at `path`.
std::shared_ptr<backend> oneShotBackend(const agentTool& tool, const std::string& path);

}  // namespace korvane
