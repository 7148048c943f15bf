/*
 * Shortens or tidies text into progress lines, each function returning a new string.
 */
#include "agents/progress_text.hpp"

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace korvane {

std::string oneLine(std::string_view text, size_t maxRunes) {
    std::string_view trimmed = trimSpace(text);
    const size_t nl = trimmed.find('\n');
    std::string line(trimSpace(trimmed.substr(0, nl)));
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
    // for control characters.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (nl == std::string_view::npos && runeCount(line) <= maxRunes) return line;
    // The "…" takes one of the characters: of 120, 119 are kept.
    std::string cut = firstRunes(line, maxRunes == 0 ? 0 : maxRunes - 1);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + "\xE2\x80\xA6";
}

std::string messageLines(std::string_view text) {
    if (isBlank(text)) return {};
    return std::string(trimSpace(text)) + "\n";
}

std::string plainLine(std::string_view line) { return validUTF8(line) + "\n"; }

}  // namespace korvane
