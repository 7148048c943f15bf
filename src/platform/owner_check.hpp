// Whether a file the program trusts (its configuration) is the user's alone:
// one that another user owns or can write could make korvane serve another
// mesh or run another's jobs.
#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::platform {

// Checks `file`, when it exists, and the folder it is in, when that exists.
// POSIX: each must be owned by this process's user and writable by no group
// and no other user. Windows: the file's owner must be this user (or the
// Administrators group, which owns what an elevated user creates).
Status checkOwnedByUser(const std::string& file);

}  // namespace korvane::platform
