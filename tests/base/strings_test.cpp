/*
 * Checks the text helpers for trimming, blankness, choosing the first non-blank string and
 * printing a double with fixed decimals. White space here means the Unicode kind, recognised as
 * whole encoded characters and not as single bytes. Number formatting rounds the value the double
 * really stores, which can differ from the decimal in the source.
 */
#include "base/strings.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Strings, TrimSpaceRemovesUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", " \t\n\v\f\r x y \r\n", "x y"},
        {"only spaces", " \xC2\xA0\xE3\x80\x80 ", ""},
        {"nbsp and ideographic", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xE2\x81\x9F", "x"},
        {"next line", "\xC2\x85x\xC2\x85", "x"},
        {"en quad and hair space", "\xE2\x80\x80x\xE2\x80\x8A", "x"},
        {"narrow nbsp, ogham, para sep", "\xE2\x80\xAF\xE1\x9A\x80x\xE2\x80\xA9", "x"},
        {"zero width space is not space", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        // Bytes of a space that do not form the character are not space.
        {"bare 0x85 byte", "\x85x\x85", "\x85x\x85"},
        {"bare 0xA0 byte", "x\xA0", "x\xA0"},
        {"truncated ideographic space", "x\xE3\x80", "x\xE3\x80"},
        {"inner spaces kept", " a \xC2\xA0 b ", "a \xC2\xA0 b"},
    };
    // C2 85 is trimmed but a lone 85 stays, as does E3 80 without its third byte. Trimming from
    // the end must therefore recognise the full sequence, not just its last byte.
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.name;
}

TEST(Strings, BlankAndFirstNonEmpty) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \t\xE3\x80\x80"));
    EXPECT_FALSE(isBlank(" a "));
    // The first non-blank text comes back untrimmed.
    EXPECT_EQ(firstNonEmpty({"", "  ", "\xC2\xA0", " b ", "c"}), " b ");
    // With nothing but blank entries the result is empty, not the last blank text.
    EXPECT_EQ(firstNonEmpty({"", " \n"}), "");
    EXPECT_EQ(firstNonEmpty({}), "");
}

TEST(Strings, FormatFixedRoundsTheExactValue) {
    struct Case {
        double v;
        int decimals;
        const char* want;
    } cases[] = {
        {0.01234, 4, "0.0123"},
        {1.5, 1, "1.5"},
        {0, 1, "0.0"},
        {0.05, 1, "0.1"},  // 0.05 is stored a little above the tie
        {0.35, 1, "0.3"},  // 0.35 is stored a little below the tie
        {0.25, 1, "0.2"},  // an exact tie rounds to even
        {2.5, 0, "2"},
        {-0.04, 1, "-0.0"},
        {1234567.891, 1, "1234567.9"},
        {1e20, 1, "100000000000000000000.0"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "NaN"},
        {std::numeric_limits<double>::infinity(), 4, "+Inf"},
        {-std::numeric_limits<double>::infinity(), 4, "-Inf"},
    };
    // The sign survives rounding to zero, as in -0.0, and large values never switch to an
    // exponent. NaN and the infinities ignore the number of decimals.
    for (const auto& c : cases) EXPECT_EQ(formatFixed(c.v, c.decimals), c.want) << c.v << " %." << c.decimals << "f";
    // The largest double has 309 digits before the point; the point and two decimals make 312, so
    // a small fixed buffer would not do.
    EXPECT_EQ(formatFixed(std::numeric_limits<double>::max(), 2).size(), 312u);
}

}  // namespace
}  // namespace korvane
