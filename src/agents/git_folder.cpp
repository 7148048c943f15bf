/*
 * Climbs parent by parent from a folder's absolute path, testing each level for .git.
 */
#include "agents/git_folder.hpp"

#include <filesystem>
#include <system_error>

#include "base/fspath.hpp"

namespace korvane {

bool insideGitRepository(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(toPath(folder), ec);
    if (ec) return false;
    for (;;) {
        if (std::filesystem::exists(at / ".git", ec)) return true;
        // A root path is its own parent, so this ends the climb.
        if (!at.has_parent_path() || at.parent_path() == at) return false;
        at = at.parent_path();
    }
}

}  // namespace korvane
