#include "base/plain_name.hpp"

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace korvane {

std::string plainName(std::string_view name) {
    std::string out;
    size_t runes = 0;
    bool pendingSpace = false;
    for (size_t i = 0; i < name.size();) {
        const DecodedRune d = decodeRune(name.substr(i));
        i += d.size;
        if (!isBadByte(d) && isSpaceRune(d.rune)) {
            pendingSpace = runes > 0;
            continue;
        }
        const char32_t shown = !isBadByte(d) && isPrintable(d.rune) ? d.rune : kReplacementChar;
        if (runes + (pendingSpace ? 2 : 1) > maxShownNameRunes) {
            // Room for the mark that says it was cut: the last code point kept
            // gives its place when there is one more to come.
            std::string cut = firstRunes(out, maxShownNameRunes - 1);
            while (!cut.empty() && cut.back() == ' ') cut.pop_back();
            return cut + "\u2026";
        }
        if (pendingSpace) {
            out.push_back(' ');
            ++runes;
            pendingSpace = false;
        }
        appendRune(out, shown);
        ++runes;
    }
    return out;
}

}  // namespace korvane
