// Whether a folder lies inside a git repository: codex is let work only in
// one unless the provider's setting allows any folder.
#pragma once

#include <string>

namespace korvane {

// True when `folder` or a folder above it holds ".git" (a folder, or the
// file a worktree or submodule has).
bool insideGitRepository(const std::string& folder);

}  // namespace korvane
