// Base64 as the rest of the system exchanges binary values: the standard
// alphabet with padding for keys and sealed messages, the URL-safe alphabet
// without padding for connection bundles. Both decoders skip carriage returns
// and line feeds anywhere, since pasted texts are often wrapped.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// Standard alphabet (+ /), padded with '='.
std::string base64Encode(std::string_view data);
// The length of base64Encode's result for n bytes.
size_t base64EncodedLen(size_t n);
// Writes base64Encode(data) to out, which has room for base64EncodedLen
// characters. Pieces whose lengths are multiples of 3 get no padding, so a
// long text can be encoded piece by piece into one buffer.
void base64EncodeInto(std::string_view data, char* out);
// Refuses any character outside the alphabet other than CR/LF, and padding
// that is missing, misplaced or followed by more data.
Result<std::string> base64Decode(std::string_view text);

// URL-safe alphabet (- _), no padding.
std::string base64URLEncode(std::string_view data);
// Refuses '=' anywhere, characters outside the URL-safe alphabet other than
// CR/LF, and a single dangling character at the end.
Result<std::string> base64URLDecode(std::string_view text);

}  // namespace korvane
