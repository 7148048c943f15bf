/*
 * Escapes text by decoding it one code point at a time and choosing, for each, between its
 * original bytes and an escape. decodeRune supplies the value and the length to advance by, and a
 * binary search in a range table decides what may stand unescaped. quoteN cuts before it quotes,
 * so escapes and the two quote marks do not count toward its limit.
 */
#include "base/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.hpp"

namespace korvane {

namespace {

struct RuneRange {
    uint32_t lo, hi;
};

// The binary search in isPrintable needs these ranges in ascending order without overlap; both
// ends are inclusive.
constexpr RuneRange kPrintable[] = {
#include "base/printable_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first and zero-padded: 0x1B with 2 digits uses
// shifts 4 and 0 and gives "1b".
void appendHex(std::string& out, uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool isPrintable(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    // The first range whose end is not below r either holds r or starts after it.
    auto it = std::lower_bound(std::begin(kPrintable), std::end(kPrintable), uint32_t(r),
                               [](const RuneRange& range, uint32_t v) { return range.hi < v; });
    return it != std::end(kPrintable) && it->lo <= r;
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        const auto d = decodeRune(s.substr(i));
        if (isBadByte(d)) {
            out += "\\x";
            // The byte comes from `s`, since d.rune holds only U+FFFD here.
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        const char32_t r = d.rune;
        if (r == '"' || r == '\\') {
            out.push_back('\\');
            out.push_back(char(r));
        } else if (isPrintable(r)) {
            out.append(s.substr(i, d.size));
        } else {
            switch (r) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (r < 0x20 || r == 0x7F) {
                    out += "\\x";
                    appendHex(out, r, 2);
                } else if (r < 0x10000) {
                    out += "\\u";
                    appendHex(out, r, 4);
                } else {
                    out += "\\U";
                    appendHex(out, r, 8);
                }
            }
        }
        i += d.size;
    }
    out.push_back('"');
    return out;
}

std::string quoteN(std::string_view s, size_t n) { return quote(firstRunes(s, n)); }

}  // namespace korvane
