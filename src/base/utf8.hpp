// UTF-8 helpers. Lengths, previews and estimates count code points; a byte
// that does not start a valid sequence counts as one code point of its own so
// that broken text never makes a count shrink or a cut loop forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// The code point U+FFFD, written for each byte that is not valid UTF-8.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at the start of `s`. Returns its value and its length
// in bytes; for an invalid or truncated sequence the value is U+FFFD and the
// length is 1 (an empty `s` gives length 0). Overlong forms and surrogates are
// invalid, as is anything above U+10FFFF.
struct DecodedRune {
    char32_t rune;
    size_t size;
};
DecodedRune decodeRune(std::string_view s);

// An encoded U+FFFD is three bytes long, so {U+FFFD, 1} always means a bad byte.
inline bool isBadByte(DecodedRune r) { return r.rune == kReplacementChar && r.size == 1; }

// Appends the UTF-8 encoding of `r` (U+FFFD for surrogates and out-of-range values).
void appendRune(std::string& out, char32_t r);

// Number of code points; each invalid byte counts one.
size_t runeCount(std::string_view s);

// The first `n` code points of `s`; invalid bytes count one each and are kept
// as they are.
std::string firstRunes(std::string_view s, size_t n);

// `s` when it has at most `n` code points, else its first `n` followed by
// U+2026, for a preview that says it was cut.
std::string shortened(std::string_view s, size_t n);

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUTF8(std::string_view s);

// True when `s` is entirely valid UTF-8.
bool isValidUTF8(std::string_view s);

}  // namespace korvane
