// The readable lines that progress is made of: what a tool said, cut to the
// short forms a transcript on a small screen can show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// What starts a short line: a command run, a file changed, anything else
// the agent used or looked at, a thought, a failure that ends the run, a
// trouble it goes on after.
inline constexpr std::string_view kRunMark = "\xE2\x96\xB6";     // ▶
inline constexpr std::string_view kChangeMark = "\xE2\x9C\x8E";  // ✎
inline constexpr std::string_view kUseMark = "\xE2\x80\xA2";     // •
inline constexpr std::string_view kThoughtMark = "\xC2\xB7";     // ·
inline constexpr std::string_view kFailedMark = "\xE2\x9C\x97";  // ✗
inline constexpr std::string_view kNoteMark = "!";

// A tool-use line is cut to this many characters, its end marked with "…".
inline constexpr size_t kProgressLineRunes = 120;

// The first line of `text` without white space at either end, other control
// characters made spaces, cut to `maxRunes` with "…" when it was longer or
// had more lines. No line feed.
std::string oneLine(std::string_view text, size_t maxRunes = kProgressLineRunes);

// A message of the agent as progress: all its lines, without white space at
// either end, then one line feed; "" for a blank message.
std::string messageLines(std::string_view text);

// A line of output as it was printed, bytes that are not UTF-8 replaced,
// with its line feed.
std::string plainLine(std::string_view line);

}  // namespace korvane
