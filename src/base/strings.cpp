#include "base/strings.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace korvane {

bool isSpaceRune(char32_t r) {
    switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
    }
}

namespace {

// Byte length of the white-space code point that ends `s`, or 0. Every
// non-ASCII space starts with a lead byte, so decoding the last 2 or 3 bytes
// finds it without walking the whole text.
size_t trailingSpaceSize(std::string_view s) {
    if (s.empty()) return 0;
    if (static_cast<unsigned char>(s.back()) < 0x80) return isSpaceRune(char32_t(s.back())) ? 1 : 0;
    for (size_t k : {size_t(2), size_t(3)}) {
        if (s.size() < k) break;
        auto d = decodeRune(s.substr(s.size() - k));
        if (d.size == k && !isBadByte(d)) return isSpaceRune(d.rune) ? k : 0;
    }
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    while (!s.empty()) {
        auto d = decodeRune(s);
        if (isBadByte(d) || !isSpaceRune(d.rune)) break;
        s.remove_prefix(d.size);
    }
    while (size_t k = trailingSpaceSize(s)) s.remove_suffix(k);
    return s;
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
    for (auto v : values) {
        if (!isBlank(v)) return std::string(v);
    }
    return {};
}

std::string formatFixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (decimals < 0) decimals = 0;
    // to_chars rounds the exact binary value the same way on every platform;
    // the C runtime's printf does not (ties differ under Windows).
    // The largest double has 309 integer digits.
    std::string buf(size_t(decimals) + 320, '\0');
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    buf.resize(size_t(end - buf.data()));
    return buf;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerASCII(c);
    return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    return true;
}

}  // namespace korvane
