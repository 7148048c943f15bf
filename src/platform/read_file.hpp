// Reading a whole small file (the configuration, the conversations).
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"

namespace korvane::platform {

// The file's bytes; nothing when it does not exist. Any other failure to
// open or read it is an error.
Result<std::optional<std::string>> readWholeFile(const std::string& path);

}  // namespace korvane::platform
