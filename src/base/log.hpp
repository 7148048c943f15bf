// The process logger: one line behind the local date and time, on standard
// error. Fatal messages and the activity log's copies go through it.
#pragma once

#include <string>

namespace korvane {

void processLog(const std::string& message);

}  // namespace korvane
