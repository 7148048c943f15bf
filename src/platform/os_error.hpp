// The system's text for an error number, in the lower-case style of the
// program's other error messages ("no such file or directory").
#pragma once

#include <string>

namespace korvane::platform {

// errno values on every platform.
std::string osErrorText(int err);

#ifdef _WIN32
// GetLastError() values.
std::string windowsErrorText(unsigned long err);
#endif

}  // namespace korvane::platform
