// Command lookup the way the system's command search does it: the folders of
// PATH in order, and on Windows each extension of PATHEXT.
#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::platform {

// The full path of the command `name`. A name holding a path separator is
// checked as it is. A command that would be found only because it lies in the
// current working folder (Windows searches that folder first; a PATH entry
// that is empty or relative means it elsewhere) is refused, unless the first
// match through an absolute PATH folder is that very file: a tool planted in
// the folder a user happens to work in must not be run in place of the real
// one.
Result<std::string> lookPath(const std::string& name);

}  // namespace korvane::platform
