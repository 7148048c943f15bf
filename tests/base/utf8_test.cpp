/*
 * Pins how the UTF-8 helpers treat malformed bytes as well as good text. Counting, cutting and
 * replacing share one rule, so the same broken input gives matching results: \xE2\x82 counts as
 * two, can be cut after its first byte, and becomes two replacement characters. Encoding is
 * checked by decoding it again.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Each byte that cannot start or continue a valid sequence counts as one code
// point; surrogates, overlong forms and values past U+10FFFF are invalid.
TEST(Utf8, RuneCountCountsEachInvalidByteOnce) {
    struct Case {
        const char* name;
        std::string text;
        size_t runes;
    } cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"two and three byte", "h\xC3\xA9llo \xE6\x97\xA5", 7},
        {"astral", "\xF0\x9F\x98\x80x", 2},
        {"lone continuation", "\x80", 1},
        {"bad lead", "\xFF\xFE", 2},
        {"truncated three-byte", "\xE2\x82", 2},
        {"truncated four-byte at end", "a\xF0\x9F\x98", 4},
        {"overlong slash", "\xC0\xAF", 2},
        {"overlong three-byte", "\xE0\x80\xAF", 3},
        {"encoded surrogate", "\xED\xA0\x80", 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 4},
        {"largest code point", "\xF4\x8F\xBF\xBF", 1},
        {"NUL is one", std::string("a\0b", 3), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(runeCount(c.text), c.runes) << c.name;
}

TEST(Utf8, FirstRunesCutsOnCodePointsAndKeepsBadBytes) {
    // Literals are split after \xFE and \x82 because a hex escape takes every hex digit that
    // follows, and a and b are hex digits.
    struct Case {
        std::string text;
        size_t n;
        std::string want;
    } cases[] = {
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
        {"\xFF\xFE"
         "ab",
         3,
         "\xFF\xFE"
         "a"},
        // A truncated sequence is two bad bytes, not one partial character.
        {"\xE2\x82"
         "ab",
         1, "\xE2"},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"abc", 100, "abc"},
        {"", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(firstRunes(c.text, c.n), c.want) << c.text << " n=" << c.n;
}

TEST(Utf8, ValidUTF8ReplacesEveryBadByte) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(validUTF8("a\xFF"
                        "b"),
              "a" + fffd + "b");
    EXPECT_EQ(validUTF8("\xE2\x82"), fffd + fffd);
    EXPECT_EQ(validUTF8("\xED\xA0\x80"), fffd + fffd + fffd);
    // A real U+FFFD in the input is valid text, so it must not be mistaken for the mark of a
    // decoding error.
    const std::string good = "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80" + fffd;
    EXPECT_EQ(validUTF8(good), good);
    EXPECT_TRUE(isValidUTF8(good));
    EXPECT_FALSE(isValidUTF8("ok\xC3"));
}

TEST(Utf8, AppendRuneRoundTripsThroughDecode) {
    // The first and last code points of each encoded length: up to 0x7F takes one byte, 0x7FF two,
    // 0xFFFF three and 0x10FFFF four.
    for (char32_t r : {char32_t(0), char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF),
                       char32_t(0x10000), char32_t(0x10FFFF)}) {
        std::string s;
        appendRune(s, r);
        auto d = decodeRune(s);
        EXPECT_EQ(d.rune, r);
        EXPECT_EQ(d.size, s.size());
    }
    std::string s;
    // A surrogate has no valid UTF-8 form, so the replacement character is written.
    appendRune(s, 0xD800);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvane
