/*
 * Decodes and encodes UTF-8 one code point at a time, and builds counting, cutting, checking and
 * repairing on top. The loops over a text step past ASCII bytes directly and pass other positions
 * to decodeRune, advancing by the size it returns. That size is at least 1 for non-empty input, so
 * they end on broken text too.
 */
#include "base/utf8.hpp"

namespace korvane {

DecodedRune decodeRune(std::string_view s) {
    if (s.empty()) return {kReplacementChar, 0};
    // The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise compare
    // as negative.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c0 = b(0);
    if (c0 < 0x80) return {c0, 1};
    const DecodedRune bad{kReplacementChar, 1};
    // Includes the bounds check, so a sequence cut off by the end of the text counts as bad.
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };

    // The second byte's allowed range excludes overlong forms, surrogates and
    // values past U+10FFFF up front, so no decoded value needs checking after.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (!cont(1)) return bad;
        return {char32_t((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (s.size() < 2) return bad;
        const unsigned char c1 = b(1);
        // After E0, a second byte below A0 would encode a value under 0x800; after ED, one above
        // 9F would give a surrogate.
        const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
        if (c1 < lo || c1 > hi || !cont(2)) return bad;
        return {char32_t((c0 & 0x0F) << 12 | (c1 & 0x3F) << 6 | (b(2) & 0x3F)), 3};
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (s.size() < 2) return bad;
        const unsigned char c1 = b(1);
        // After F0, a second byte below 90 would encode a value under 0x10000; after F4, one above
        // 8F would pass U+10FFFF.
        const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || !cont(2) || !cont(3)) return bad;
        return {char32_t((c0 & 0x07) << 18 | (c1 & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F)), 4};
    }
    // Reached by stray continuation bytes and by the lead bytes C0, C1 and F5 to FF.
    return bad;
}

void appendRune(std::string& out, char32_t r) {
    // Must precede the choice of length, so that the replacement is encoded as its own three
    // bytes.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
    if (r < 0x80) {
        out.push_back(char(r));
    } else if (r < 0x800) {
        out.push_back(char(0xC0 | (r >> 6)));
        out.push_back(char(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        // The top four bits go in the lead byte and six in each that follows: U+2026 becomes E2 80
        // A6.
        out.push_back(char(0xE0 | (r >> 12)));
        out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(char(0x80 | (r & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (r >> 18)));
        out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(char(0x80 | (r & 0x3F)));
    }
}

size_t runeCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            i += decodeRune(s.substr(i)).size;
        }
    }
    return n;
}

std::string firstRunes(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decodeRune(s.substr(i)).size;
    }
    return std::string(s.substr(0, i));
}

// A cut result has n + 1 code points: "abcd" with n = 3 becomes "abc" and the ellipsis.
std::string shortened(std::string_view s, size_t n) {
    return runeCount(s) > n ? firstRunes(s, n) + "\u2026" : std::string(s);
}

bool isValidUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        auto r = decodeRune(s.substr(i));
        if (isBadByte(r)) return false;
        i += r.size;
    }
    return true;
}

std::string validUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        auto r = decodeRune(s.substr(i));
        if (isBadByte(r)) {
            // One replacement per bad byte: a text ending in E2 80 gets two. Each takes three
            // bytes, so the result can outgrow the reserved size.
            appendRune(out, kReplacementChar);
        } else {
            out.append(s.substr(i, r.size));
        }
        i += r.size;
    }
    return out;
}

}  // namespace korvane
