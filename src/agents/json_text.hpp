// Lenient reading of the agent tools' own records, whose shapes are theirs
// to change: a field of an unexpected type reads as absent instead of
// spoiling the whole record.
#pragma once

#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace korvane {

// The string under `key` of the object `obj`, or "" when it is missing or
// not a string (or `obj` is not an object).
std::string textField(const Json& obj, std::string_view key);

}  // namespace korvane
