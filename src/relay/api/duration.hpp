// Periods on the command line, written as a number and a unit: "500ms",
// "20s", "15m", "24h", or a sum of such parts ("1h30m").
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace korvane::relay {

using duration = std::chrono::milliseconds;

Result<duration> parseDuration(std::string_view text);

// A period in the store's unit of time.
inline int64_t nanosOf(duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

}  // namespace korvane::relay
