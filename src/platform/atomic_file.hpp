// Files that must never be left half-written: the configuration holds the
// identities, and a crash while saving must not lose them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::platform {

// Creates `dir` and any missing parents with the permission bits 0755.
Status createFolderChain(const std::string& dir);

// Leaves `path` (a file or a folder) readable and writable by its owner
// alone. On Windows, where files under the user's profile are the user's
// already, it changes nothing.
Status restrictToOwner(const std::string& path);

// Replaces the whole content of `path` with `data`: written to a temporary
// file in the same folder (owner-only permission bits), flushed to disk, then
// renamed over `path`. Readers see the old file or the new one, never a mix.
Status writeFileAtomic(const std::string& path, std::string_view data);

// Appends `data` to `path` (created owner-only when missing) and flushes it
// to disk before returning: on success the bytes survive a crash or a power
// cut; any failure (a full disk) is reported, never swallowed.
Status appendFileDurably(const std::string& path, std::string_view data);

}  // namespace korvane::platform
