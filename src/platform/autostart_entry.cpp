/*
 * Checks the program and then each argument byte by byte, and returns the first refusal.
 */
#include "base/quote.hpp"
#include "platform/autostart.hpp"

namespace korvane::platform {

Status checkAutostartEntry(const autostartEntry& e) {
    auto refuse = [](const std::string& word) -> Status {
        // Unsigned, so that UTF-8 bytes from 0x80 up, such as the 0xC3 0xA9 of "é", are not
        // negative and taken for control characters.
        for (unsigned char c : word)
            if (c < 0x20 || c == 0x7f)
                return fail("the path " + quote(word) +
                            " holds a line break or another control character: a start-up entry cannot name it");
        return {};
    };
    if (auto ok = refuse(e.program); !ok) return ok;
    for (const auto& a : e.args)
        if (auto ok = refuse(a); !ok) return ok;
    return {};
}

}  // namespace korvane::platform
