// A change an agent wants to make to a file, shown to its user as a unified
// diff before it is allowed: the tools hand over the replaced text and its
// replacement (or a file's whole new content), not the file, so the hunks'
// line numbers count within that text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// A diff longer than this is cut at a line's end and says so: the whole
// request travels sealed through the relay.
inline constexpr size_t kChangeDiffBytes = 65536;

// "--- <file>\n+++ <file>\n".
std::string diffHeader(std::string_view file);

// One hunk turning `before` into `after`: the lines both share at their
// start and end are context (at most three each side), the rest is removed
// and added. An empty `before` is a file's new content, all lines added.
// "" when the two are the same.
std::string diffHunk(std::string_view before, std::string_view after);

// `diff` cut to kChangeDiffBytes at the end of a line (inside a line only
// when that would leave less than half), with a last line that says the
// rest is not shown.
std::string capDiff(std::string diff);

}  // namespace korvane
