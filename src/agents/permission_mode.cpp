/*
 * Turns a mode into its two spellings and back through one table, and compares modes by their
 * place in the enum.
 */
#include "agents/permission_mode.hpp"

#include <array>
#include <utility>

namespace korvane {
namespace {

struct modeWords {
    permissionMode mode;
    std::string_view name;
    std::string_view text;
};

// Row n must describe the mode whose underlying value is n, because wordsOf indexes by that value
// without a check: edits is 2 and finds row 2.
constexpr std::array<modeWords, 4> kModes = {{
    {permissionMode::readOnly, "read-only", "read only"},
    {permissionMode::ask, "ask", "ask me"},
    {permissionMode::edits, "edits", "edits allowed"},
    {permissionMode::fullAuto, "full-auto", "full auto"},
}};

const modeWords& wordsOf(permissionMode m) { return kModes[static_cast<size_t>(std::to_underlying(m))]; }

}  // namespace

std::string_view modeName(permissionMode m) { return wordsOf(m).name; }
std::string_view modeText(permissionMode m) { return wordsOf(m).text; }

std::optional<permissionMode> modeFromName(std::string_view name) {
    for (const auto& w : kModes)
        if (w.name == name) return w.mode;
    return std::nullopt;
}

permissionMode capMode(permissionMode wanted, permissionMode ceiling) {
    // fullAuto (3) under a ceiling of ask (1) gives ask; readOnly (0) stays readOnly.
    return std::to_underlying(wanted) > std::to_underlying(ceiling) ? ceiling : wanted;
}

bool modeAsks(permissionMode m) { return m == permissionMode::ask || m == permissionMode::edits; }

}  // namespace korvane
