// Hexadecimal texts, as certificate fingerprints are written.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// Lower-case digits, two per byte, no separators.
std::string hexEncode(std::string_view data);

// Digits in either case; fails on any other character or an odd length.
Result<std::string> hexDecode(std::string_view text);

// The lenient reading used for certificate pins: decoding stops, without an
// error, at the first character that is not a hexadecimal digit or before a
// last unpaired digit, and the bytes decoded up to there are returned.
std::string hexDecodePrefix(std::string_view text);

}  // namespace korvane
