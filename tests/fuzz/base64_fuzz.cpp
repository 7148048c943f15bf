// Differential fuzzing of both Base64 decoders against a slow reference that
// follows the rules word for word; any disagreement, and any decoded text that
// does not survive re-encoding, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace {

int valueOf(char c, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

// Drop CR/LF; a padded text is then whole quanta with at most two '=' at the
// very end (and a quantum keeps at least two data characters); an unpadded
// text has no '=' and no quantum of a single character.
std::optional<std::string> reference(std::string_view in, bool url) {
    std::string s;
    for (char c : in)
        if (c != '\r' && c != '\n') s += c;
    size_t pad = 0;
    if (!url) {
        if (s.size() % 4 != 0) return std::nullopt;
        while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') pad++;
        if (pad > 0 && s.size() - pad > 0 && (s.size() - pad) % 4 < 2) return std::nullopt;
        s.resize(s.size() - pad);
    } else if (s.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = valueOf(c, url);
        if (v < 0) return std::nullopt;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return out;
}

void check(std::string_view in, bool url) {
    auto got = url ? korvane::base64URLDecode(in) : korvane::base64Decode(in);
    auto want = reference(in, url);
    if (got.has_value() != want.has_value()) std::abort();
    if (!got) return;
    if (*got != *want) std::abort();
    const std::string again = url ? korvane::base64URLEncode(*got) : korvane::base64Encode(*got);
    auto back = url ? korvane::base64URLDecode(again) : korvane::base64Decode(again);
    if (!back || *back != *got) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    check(in, false);
    check(in, true);
    return 0;
}
