// Where the running program's own file is: entries that start it again (a
// service unit, a start-with-the-system entry) must name exactly this file.
#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::platform {

// The absolute path of the running executable.
Result<std::string> selfPath();

}  // namespace korvane::platform
