/*
 * Reads number and unit pairs until the text ends and adds them up in milliseconds: "1h30m" gives
 * 3,600,000 + 1,800,000 = 5,400,000.
 */
#include "relay/api/duration.hpp"

#include <cstdint>
#include <string>

namespace korvane::relay {

Result<duration> parseDuration(std::string_view text) {
    auto bad = [&] { return fail("invalid duration \"" + std::string(text) + "\" (use e.g. 500ms, 20s, 15m, 24h)"); };
    if (text.empty()) return bad();
    int64_t totalMs = 0;
    size_t i = 0;
    while (i < text.size()) {
        int64_t n = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Checked before each further digit, so n ends at 10,000,000,009 at most, and even as
            // hours the product fits in int64_t.
            if (n > 1'000'000'000) return bad();
            n = n * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0) return bad();
        int64_t unitMs = 0;
        // Tried before the single letters, or "500ms" would read as 500 minutes and a stray "s".
        if (text.substr(i, 2) == "ms") {
            unitMs = 1, i += 2;
        } else if (i < text.size() && text[i] == 's') {
            unitMs = 1000, ++i;
        } else if (i < text.size() && text[i] == 'm') {
            unitMs = 60'000, ++i;
        } else if (i < text.size() && text[i] == 'h') {
            unitMs = 3'600'000, ++i;
        } else {
            return bad();
        }
        totalMs += n * unitMs;
        if (totalMs > int64_t(100) * 365 * 24 * 3'600'000) return bad();
    }
    return duration(totalMs);
}

}  // namespace korvane::relay
