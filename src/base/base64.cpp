/*
 * Converts bytes to and from Base64 with one encoder and one decoder, each driven by the alphabet
 * and the padding rule its caller passes. The public functions at the end only choose that pair.
 * Encoding computes the exact output length first and fills the buffer in place. Decoding
 * alternates between a fast loop over clean groups of four characters and a slow step for anything
 * else, both advancing the same input and output positions.
 */
#include "base/base64.hpp"

#include <cstdint>
#include <optional>

namespace korvane {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decoding table entries beyond the 6-bit values.
constexpr uint8_t kSkip = 0x80;     // CR, LF
constexpr uint8_t kPad = 0x81;      // '='
constexpr uint8_t kInvalid = 0xFF;  // everything else

// Built at compile time, one table per alphabet. v classifies a single character for the slow
// path, at serves the fast path.
struct DecodeTable {
    uint8_t v[256];
    // The 6-bit value already shifted to its place in a quantum of four
    // characters (bit 24 marks everything else), so that the fast path
    // decodes a quantum with four loads and three ORs.
    uint32_t at[4][256];
    constexpr explicit DecodeTable(const char* alphabet) : v{}, at{} {
        // The order matters: everything starts as invalid, the alphabet and the special characters
        // overwrite their entries, and at is derived last from the finished v. The special marks
        // are all 64 or more, so v[c] < 64 holds for alphabet characters alone.
        for (auto& x : v) x = kInvalid;
        for (int i = 0; i < 64; i++) v[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
        v[static_cast<uint8_t>('\r')] = kSkip;
        v[static_cast<uint8_t>('\n')] = kSkip;
        v[static_cast<uint8_t>('=')] = kPad;
        for (int pos = 0; pos < 4; pos++)
            for (int c = 0; c < 256; c++) at[pos][c] = v[c] < 64 ? uint32_t{v[c]} << (18 - 6 * pos) : uint32_t{1} << 24;
    }
};

constexpr DecodeTable kStdDec(kStd);
constexpr DecodeTable kURLDec(kURL);

// For n = 5 one full group gives 4 characters and the 2 bytes left give 4 with padding or 3
// without, so 8 or 7.
size_t encodedLen(size_t n, bool pad) {
    const size_t rest = n % 3;
    return n / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// Returns the number of characters written, which equals encodedLen for the same arguments; o must
// have room for that many.
size_t encodeInto(std::string_view data, const char* alphabet, bool pad, char* o) {
    const size_t n = data.size();
    const size_t full = n / 3 * 3;
    const size_t rest = n - full;
    const auto* s = reinterpret_cast<const uint8_t*>(data.data());
    size_t w = 0;
    for (size_t i = 0; i < full; i += 3) {
        const uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
        o[w] = alphabet[v >> 18];
        o[w + 1] = alphabet[(v >> 12) & 63];
        o[w + 2] = alphabet[(v >> 6) & 63];
        o[w + 3] = alphabet[v & 63];
        w += 4;
    }
    // One or two bytes are left, and the missing low bits count as zero. The single byte 0x4D
    // makes v 0x4D0000, whose first two groups are 19 and 16, giving "TQ" and then "==" when
    // padded.
    if (rest > 0) {
        uint32_t v = uint32_t(s[full]) << 16;
        if (rest == 2) v |= uint32_t(s[full + 1]) << 8;
        o[w++] = alphabet[v >> 18];
        o[w++] = alphabet[(v >> 12) & 63];
        if (rest == 2) o[w++] = alphabet[(v >> 6) & 63];
        if (pad) {
            if (rest == 1) o[w++] = '=';
            o[w++] = '=';
        }
    }
    return w;
}

std::string encode(std::string_view data, const char* alphabet, bool pad) {
    std::string out;
    out.resize_and_overwrite(encodedLen(data.size(), pad),
                             [&](char* o, size_t) { return encodeInto(data, alphabet, pad, o); });
    return out;
}

// The offset counts from 0 over the raw text, skipped line breaks included.
Error illegalAt(size_t offset) { return Error("illegal base64 data at input byte " + std::to_string(offset)); }

// Works in whole quanta of four significant characters; the fast path takes
// runs that hold nothing but alphabet characters, the slow path one quantum
// that contains a line break, padding or the end of the input.
Result<std::string> decode(std::string_view text, const DecodeTable& table, bool padded) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* T = table.v;
    const size_t n = text.size();
    std::optional<Error> err;
    std::string out;
    // Four characters yield three bytes and an unfinished last group at most two, so the buffer
    // always suffices: 7 characters reserve 6 bytes and fill at most 5. The callback can return
    // only a length, so errors leave through err.
    out.resize_and_overwrite(n / 4 * 3 + 3, [&](char* op, size_t) -> size_t {
        auto* o = reinterpret_cast<uint8_t*>(op);
        size_t i = 0, w = 0;
        while (true) {
            while (i + 4 <= n) {
                const uint32_t v = table.at[0][s[i]] | table.at[1][s[i + 1]] | table.at[2][s[i + 2]] |
                                   table.at[3][s[i + 3]];
                // The marker bit lies above the 24 data bits, so one test covers all four
                // characters. i has not moved, and the slow path reads the same characters again
                // one by one.
                if (v >> 24) break;
                o[w] = uint8_t(v >> 16);
                o[w + 1] = uint8_t(v >> 8);
                o[w + 2] = uint8_t(v);
                w += 3;
                i += 4;
            }
            uint32_t q[4];
            int k = 0;
            while (k < 4 && i < n) {
                const uint8_t t = T[s[i]];
                if (t == kSkip) {
                    i++;
                    continue;
                }
                if (t == kPad) break;
                if (t == kInvalid) {
                    err = illegalAt(i);
                    return 0;
                }
                q[k++] = t;
                i++;
            }
            // The group was only interrupted by line breaks; once it is complete, the fast loop
            // takes over again.
            if (k == 4) {
                const uint32_t v = q[0] << 18 | q[1] << 12 | q[2] << 6 | q[3];
                o[w] = uint8_t(v >> 16);
                o[w + 1] = uint8_t(v >> 8);
                o[w + 2] = uint8_t(v);
                w += 3;
                continue;
            }
            // A clean end between groups. Empty input and trailing line breaks also finish here.
            if (k == 0 && i >= n) return w;
            if (i >= n) {
                // Input ended inside a quantum: padded text must spell the
                // quantum out; unpadded text may not leave one character alone.
                if (padded || k == 1) {
                    err = illegalAt(n);
                    return 0;
                }
            } else {
                // s[i] is '='.
                if (!padded || k < 2) {
                    err = illegalAt(i);
                    return 0;
                }
                // Two characters need two '=' and three need one; line breaks may stand between
                // them. If the text ends too early, the reported offset is its length.
                for (int need = 4 - k; need > 0; need--) {
                    while (i < n && T[s[i]] == kSkip) i++;
                    if (i >= n || s[i] != '=') {
                        err = illegalAt(i);
                        return 0;
                    }
                    i++;
                }
                while (i < n && T[s[i]] == kSkip) i++;
                if (i < n) {
                    err = illegalAt(i);
                    return 0;
                }
            }
            // Three characters hold two bytes, two hold one. "TWE=" gives 19, 22 and 4, so v is
            // 0x4D6100 and the bytes are 4D 61.
            const uint32_t v = q[0] << 18 | q[1] << 12 | (k == 3 ? q[2] << 6 : 0);
            o[w++] = uint8_t(v >> 16);
            if (k == 3) o[w++] = uint8_t(v >> 8);
            return w;
        }
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

}  // namespace

std::string base64Encode(std::string_view data) { return encode(data, kStd, true); }
size_t base64EncodedLen(size_t n) { return encodedLen(n, true); }
void base64EncodeInto(std::string_view data, char* out) { encodeInto(data, kStd, true, out); }
Result<std::string> base64Decode(std::string_view text) { return decode(text, kStdDec, true); }
std::string base64URLEncode(std::string_view data) { return encode(data, kURL, false); }
Result<std::string> base64URLDecode(std::string_view text) { return decode(text, kURLDec, false); }

}  // namespace korvane
