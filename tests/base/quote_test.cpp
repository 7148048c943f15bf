/*
 * Fixes the output of quote, quoteN and isPrintable in the style of Go's quoted strings. Printable
 * text stays as it is, and everything else becomes an escape whose form depends on what was found.
 * quoteN shortens the text by code points and then quotes it, and isPrintable is probed at the
 * edges of its ranges.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Quote, MatchesGoStyleEscapes) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"empty", "", R"("")"},
        {"plain", "hello world", R"("hello world")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"single quote stays", "it's", R"("it's")"},
        {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"other controls", std::string("\0\x1b\x1f\x7f", 4), R"("\x00\x1b\x1f\x7f")"},
        {"invalid bytes", "a\xFF\xC3", R"("a\xff\xc3")"},
        {"overlong", "\xC0\xAF", R"("\xc0\xaf")"},
        {"encoded surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
        {"truncated sequence",
         "\xE2\x82"
         "x",
         R"("\xe2\x82x")"},
        {"printable non-ascii", "h\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x86\x90 \xE2\x80\xA6",
         "\"h\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x86\x90 \xE2\x80\xA6\""},
        {"combining mark", "e\xCC\x81", "\"e\xCC\x81\""},
        {"encoded U+FFFD stays", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"astral printable", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"C1 control", "\xC2\x85", R"("\u0085")"},
        {"no-break space", "\xC2\xA0", R"("\u00a0")"},
        {"soft hyphen", "\xC2\xAD", R"("\u00ad")"},
        {"unassigned", "\xCD\xB8", R"("\u0378")"},
        {"zero width space", "\xE2\x80\x8B", R"("\u200b")"},
        {"line separator", "\xE2\x80\xA8", R"("\u2028")"},
        {"ideographic space", "\xE3\x80\x80", R"("\u3000")"},
        {"private use", "\xEE\x80\x80", R"("\ue000")"},
        {"byte order mark", "\xEF\xBB\xBF", R"("\ufeff")"},
        {"astral format", "\xF3\xA0\x80\x81", R"("\U000e0001")"},
        {"astral private use", "\xF3\xB0\x80\x80", R"("\U000f0000")"},
        {"last code point", "\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.name;
}

TEST(Quote, QuoteNCutsToCodePointsBeforeQuoting) {
    EXPECT_EQ(quoteN("h\xC3\xA9llo", 2), "\"h\xC3\xA9\"");
    // A bad byte is one character of the count and is escaped after the cut.
    EXPECT_EQ(quoteN("\xFF"
                     "abc",
                     2),
              R"("\xffa")");
    // Eight bytes are kept here, since the limit of 2 counts code points, not bytes.
    EXPECT_EQ(quoteN("\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 2), "\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"");
    // The cut counts characters of the text, not of its escaped form.
    EXPECT_EQ(quoteN("\n\n\nabc", 4), R"("\n\n\na")");
    // A limit of zero still yields the pair of quotes, and a limit beyond the end keeps the whole
    // text.
    EXPECT_EQ(quoteN("abc", 0), R"("")");
    EXPECT_EQ(quoteN("abc", 80), R"("abc")");
}

TEST(Quote, PrintableBoundaries) {
    EXPECT_TRUE(isPrintable(' '));
    EXPECT_TRUE(isPrintable('~'));
    EXPECT_FALSE(isPrintable(0x7F));
    // The ordinary space is printable but the no-break space is not, so it shows up as an escape
    // in quoted text.
    EXPECT_FALSE(isPrintable(0xA0));
    EXPECT_TRUE(isPrintable(0xA1));
    EXPECT_TRUE(isPrintable(0x2026));  // …
    // A surrogate is not a character, and 0x110000 is one past the last code point; both must give
    // false.
    EXPECT_FALSE(isPrintable(0xD800));
    EXPECT_FALSE(isPrintable(0x110000));
}

}  // namespace
}  // namespace korvane
