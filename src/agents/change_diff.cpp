/*
 * Builds the diff text in three pieces that the caller joins: a file header, one hunk per replaced
 * text, and a final cut to size. A hunk comes from trimming the lines both texts share at either
 * end, not from a search for the smallest change, so equal lines between two changes are removed
 * and added again.
 */
#include "agents/change_diff.hpp"

#include <algorithm>
#include <vector>

namespace korvane {

namespace {

constexpr size_t kContextLines = 3;

// A text's lines without their line feeds; a text ending in a line feed has
// no empty line after it.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into `text`, which must outlive them.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string range(size_t start, size_t count) {
    // A hunk without lines on one side names the line before it, as diff -u does.
    if (count == 0) return std::to_string(start == 0 ? 0 : start - 1) + ",0";
    return std::to_string(start) + "," + std::to_string(count);
}

}  // namespace

std::string diffHeader(std::string_view file) {
    return "--- " + std::string(file) + "\n+++ " + std::string(file) + "\n";
}

std::string diffHunk(std::string_view before, std::string_view after) {
    if (before == after) return {};
    const auto a = linesOf(before);
    const auto b = linesOf(after);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // Counts only lines that `head` left over, so a repeated line is not shared twice: "x" to
    // "x\nx" gives head 1, tail 0, one line added.
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const size_t from = head - std::min(head, kContextLines);
    const size_t trailing = std::min(tail, kContextLines);
    const size_t removed = a.size() - head - tail;
    const size_t added = b.size() - head - tail;
    const size_t context = head - from + trailing;

    // For "a\nb\nc" to "a\nx\nc", head and tail are 1 and context 2, giving "@@ -1,3 +1,3 @@".
    std::string out = "@@ -" + range(from + 1, removed + context) + " +" + range(from + 1, added + context) + " @@\n";
    auto add = [&out](char mark, std::string_view line) {
        out += mark;
        out += line;
        out += '\n';
    };
    for (size_t i = from; i < head; ++i) add(' ', a[i]);
    for (size_t i = head; i < a.size() - tail; ++i) add('-', a[i]);
    for (size_t i = head; i < b.size() - tail; ++i) add('+', b[i]);
    for (size_t i = a.size() - tail; i < a.size() - tail + trailing; ++i) add(' ', a[i]);
    return out;
}

std::string capDiff(std::string diff) {
    if (diff.size() <= kChangeDiffBytes) return diff;
    // Searching from the last byte that fits keeps the line feed itself within the limit.
    size_t end = diff.rfind('\n', kChangeDiffBytes - 1);
    if (end != std::string::npos && end >= kChangeDiffBytes / 2) {
        diff.resize(end + 1);
    } else {
        // One very long line: cut it, but not inside a character.
        end = kChangeDiffBytes;
        while (end > 0 && (static_cast<unsigned char>(diff[end]) & 0xC0) == 0x80) --end;
        // `end` now rests on a character's first byte, so that character is dropped whole.
        diff.resize(end);
        diff += "\n";
    }
    // Added after the cut, so the result may slightly exceed kChangeDiffBytes.
    diff += "\xE2\x80\xA6 the rest of the change is not shown\n";
    return diff;
}

}  // namespace korvane
