// Small text helpers shared by every module.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane {

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpaceRune(char32_t r);

// `s` without Unicode white space at either end.
std::string_view trimSpace(std::string_view s);

// True when `s` is empty or only white space.
bool isBlank(std::string_view s);

// The first text that is not blank, as it is (untrimmed); "" if none.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);

// ASCII letters folded to lower case; every other byte as it is. For the
// names of protocols (header names, hosts, file extensions, JSON keys), never
// for user text.
char lowerASCII(char c);
std::string lowerASCII(std::string_view s);
// Equal once ASCII letters are folded.
bool equalFoldASCII(std::string_view a, std::string_view b);

// `v` with exactly `decimals` digits after the point, like %.1f or %.4f.
std::string formatFixed(double v, int decimals);

}  // namespace korvane
