// Random secrets and the one way secrets are compared, for every part of the
// program: the relay's tokens and codes, the local page's access token.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// `n` bytes from the system's secure random source.
Result<std::string> randomBytes(size_t n);

// The raw 32-byte SHA-256 of a text.
std::string sha256(std::string_view data);

// Equal lengths and contents, taking the same time whatever the contents.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace korvane
