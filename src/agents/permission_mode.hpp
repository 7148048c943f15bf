// How much a question's agent may do on the home PC without asking: one mode
// per conversation, chosen by the client, capped by the home PC's ceiling.
#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// Ordered from least to most: a ceiling caps a mode by this order.
enum class permissionMode {
    readOnly,  // nothing is changed, nothing is asked
    ask,       // anything that changes something is asked
    edits,     // edits inside the work folder go ahead, commands are asked
    fullAuto,  // everything goes ahead; korvane allows each request itself
};

// The name in signed jobs, settings and the local API: "read-only", "ask",
// "edits", "full-auto".
std::string_view modeName(permissionMode m);
// A name as modeName writes it; anything else is nullopt.
std::optional<permissionMode> modeFromName(std::string_view name);
// What the faces show: "read only", "ask me", "edits allowed", "full auto".
std::string_view modeText(permissionMode m);
// `wanted`, or `ceiling` when it asks for more.
permissionMode capMode(permissionMode wanted, permissionMode ceiling);
// Whether a run in this mode can stop to ask the client.
bool modeAsks(permissionMode m);

}  // namespace korvane
