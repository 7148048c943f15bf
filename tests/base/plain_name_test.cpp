/*
 * Checks that plainName turns arbitrary bytes into a short single line fit for display. White
 * space collapses to single spaces, while controls, invisible formatting characters and bad bytes
 * become U+FFFD. Text that is too long is cut and marked with an ellipsis.
 */
#include "base/plain_name.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace korvane {
namespace {

TEST(PlainName, OneLineOfPrintableTextOfBoundedLength) {
    const std::string sixtyFour(64, 'n');
    struct {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"a plain name", "büro-pc", "büro-pc"},
        {"empty", "", ""},
        {"white space of every kind, one space between words", " \tmy\n\r\nlaptop\u00a0\u3000pc\u2028 ", "my laptop pc"},
        // Made to pass for a code on its own row of a list.
        {"a line break before a fake code", "laptop\n1234 5678 9012 3456 7890", "laptop 1234 5678 9012 3456 7890"},
        {"a bidi override", "pc\u202e0987 6543", "pc\ufffd0987 6543"},
        {"bidi isolates and marks", "\u2067a\u2069\u200fb", "\ufffda\ufffd\ufffdb"},
        {"zero-width characters", "la\u200bp\u200dto\ufeffp", "la\ufffdp\ufffdto\ufffdp"},
        {"controls",
         "a\x01"
         "b\x7f"
         "c\x1b[31m",
         "a\ufffdb\ufffdc\ufffd[31m"},
        {"a private-use code point", "a\ue000", "a\ufffd"},
        {"bytes that are not UTF-8", "a\xff\xc3", "a\ufffd\ufffd"},
        {"64 code points are kept whole", sixtyFour, sixtyFour},
        {"65 are cut to 63 and a mark", sixtyFour + "x", std::string(63, 'n') + "\u2026"},
        {"no space before the mark", std::string(62, 'n') + " xyz", std::string(62, 'n') + "\u2026"},
    };
    // In the last row 62 letters and a space fill the 63 places before the mark; the space is then
    // dropped, leaving 63 code points in all, not 64.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainName(c.in), c.want);
    }
    // What an introduction may carry, whatever the name is made of.
    const std::string wide = plainName(std::string(200, ' ') + std::string(300, '\xf0'));
    // The leading spaces vanish, and each stray 0xf0 counts as one replacement character, so 300
    // of them must be cut.
    EXPECT_LE(runeCount(wide), maxShownNameRunes);
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\U0001F600";
    // 63 emoji of 4 bytes and a 3-byte ellipsis make 255 bytes.
    EXPECT_LE(plainName(emoji).size(), 256u);
    EXPECT_EQ(runeCount(plainName(emoji)), maxShownNameRunes);
}

}  // namespace
}  // namespace korvane
