// Properties over many generated inputs (fixed seed, so any failure repeats):
// hostile bytes never break the helpers, and what they write reads back.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace korvane {
namespace {

// Mostly UTF-8-looking bytes with a share of stray ones, to reach every
// branch of the decoder.
std::string randomText(std::mt19937& rng, size_t maxLen) {
    static const std::string pieces[] = {"a",
                                         " ",
                                         "\"",
                                         "\\",
                                         "\n",
                                         "<",
                                         "&",
                                         "\x7f",
                                         "\xC3\xA9",
                                         "\xE2\x80\xA8",
                                         "\xE3\x80\x80",
                                         "\xF0\x9F\x98\x80",
                                         "\xC2\xA0",
                                         "\xEF\xBF\xBD",
                                         "{",
                                         "]",
                                         "\\u",
                                         "1",
                                         "-",
                                         "e",
                                         ":"};
    std::uniform_int_distribution<size_t> len(0, maxLen), pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> coin(0, 3), byte(0, 255);
    std::string s;
    for (size_t i = 0, n = len(rng); i < n; ++i) {
        if (coin(rng) == 0) {
            s.push_back(char(byte(rng)));
        } else {
            s += pieces[pick(rng)];
        }
    }
    return s;
}

TEST(BaseProperties, TextHelpersOnArbitraryBytes) {
    std::mt19937 rng(20240501);
    for (int i = 0; i < 3000; ++i) {
        const std::string s = randomText(rng, 40);
        const size_t n = runeCount(s);
        const std::string valid = validUTF8(s);
        ASSERT_TRUE(isValidUTF8(valid));
        ASSERT_EQ(runeCount(valid), n);
        ASSERT_EQ(firstRunes(s, n), s);
        ASSERT_EQ(runeCount(firstRunes(s, n / 2)), n / 2);

        // Quoting yields valid UTF-8 with no raw control characters.
        const std::string q = quote(s);
        ASSERT_TRUE(isValidUTF8(q)) << q;
        for (char c : q) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << q;

        const auto t = trimSpace(s);
        ASSERT_LE(t.size(), s.size());
        ASSERT_EQ(trimSpace(t), t);
    }
}

TEST(BaseProperties, JsonReaderSurvivesGarbageAndRoundTrips) {
    std::mt19937 rng(7);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string s = randomText(rng, 30);
        if (i % 2 == 0) s = "[\"" + s + "\"]";  // many of these parse, with odd strings inside
        auto v = parseJSONStrict(s);
        if (!v) continue;
        ++accepted;
        // Whatever was read writes out as valid UTF-8 that reads back the same.
        for (const std::string& text : {jsonCompact(*v), jsonIndent(*v)}) {
            ASSERT_TRUE(isValidUTF8(text)) << text;
            auto back = parseJSONStrict(text);
            ASSERT_TRUE(back) << text;
            ASSERT_EQ(*back, *v) << text;
        }
    }
    EXPECT_GT(accepted, 100);  // the generator must reach the accepting paths
}

}  // namespace
}  // namespace korvane
