// Names that other devices choose (a client's name in its introduction) are
// shown beside safety codes, so they must not be able to pass for one: only
// printable text of one short line reaches a face.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Host names, the default name, have at most 63 bytes a label (Windows
// computer names 15 characters); a name a person gives a PC is shorter still.
// 64 code points hold any of them and keep a row of the trusted list to one
// line, so the code on it stays in view.
inline constexpr size_t maxShownNameRunes = 64;

// `name` as one line of printable text: white space (line breaks, tabs, the
// wide and narrow spaces) becomes one ASCII space, trimmed at both ends; a
// control or format character (bidi overrides, zero-width characters), a
// private-use code point or a byte that is not UTF-8 becomes U+FFFD, so the
// user sees that something was there. Longer than `maxShownNameRunes` code
// points, it is cut to one less and ends in U+2026. At most 256 bytes, what an
// introduction may carry.
std::string plainName(std::string_view name);

}  // namespace korvane
