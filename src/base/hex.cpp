/*
 * Writes bytes as hexadecimal and reads them back. Both readers share one pair decoder that stops
 * at the first problem: the strict one turns an early stop into an error, the lenient one keeps
 * what was decoded.
 */
#include "base/hex.hpp"

namespace korvane {
namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes pairs of digits until a non-digit or a last unpaired digit; returns
// the number of characters consumed.
size_t decodePairs(std::string_view text, std::string& out) {
    out.reserve(text.size() / 2);
    size_t i = 0;
    // Comparing i + 1 with the size, not i with size - 1, keeps empty text from wrapping around.
    for (; i + 1 < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return i;
}

}  // namespace

std::string hexEncode(std::string_view data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    // unsigned char keeps bytes from 0x80 up from becoming negative indexes.
    for (unsigned char b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

Result<std::string> hexDecode(std::string_view text) {
    std::string out;
    const size_t used = decodePairs(text, out);
    if (used == text.size()) return out;
    // Finds which half of the pair failed. "4g" reports offset 1; "abc" stops at 2 with a valid
    // digit, so bad becomes 3, past the end, which means an odd length.
    const size_t bad = digit(text[used]) < 0 ? used : used + 1;
    if (bad >= text.size()) return fail("odd length hex string");
    return fail("invalid hex byte at offset " + std::to_string(bad));
}

std::string hexDecodePrefix(std::string_view text) {
    std::string out;
    decodePairs(text, out);
    return out;
}

}  // namespace korvane
