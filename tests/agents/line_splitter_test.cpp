// The line splitter with output cut into chunks the way a pipe delivers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/line_splitter.hpp"

namespace korvane {
namespace {

struct piece {
    std::string line;
    bool whole;
    // EXPECT_EQ on two vectors of pieces compares them element by element with this.
    bool operator==(const piece&) const = default;
};

// GoogleTest prints a piece with this when a comparison fails, so a wrong `whole` flag is readable
// in the message.
std::ostream& operator<<(std::ostream& os, const piece& p) {
    return os << "{\"" << p.line << "\", " << (p.whole ? "whole" : "cut") << "}";
}

std::vector<piece> split(size_t maxLine, const std::vector<std::string>& chunks) {
    std::vector<piece> got;
    lineSplitter s(maxLine, [&](std::string_view line, bool whole) { got.push_back({std::string(line), whole}); });
    for (const auto& c : chunks) s.write(c);
    // Hands over a last line that has no line feed; without it the "b" of "a\nb" would be missing.
    s.finish();
    return got;
}

// `whole` is true only for a line that came in one piece. With a bound of 4, "abcd\n" is whole,
// but "abcdefghij\n" gives "abcd", "efgh" and "ij", all cut, the last one too. So a full buffer
// cannot be called cut until it is known whether the line goes on. In "abc\xC3\xA9" the two-byte
// character would end at byte 5, so the first piece stops after 3 bytes.
TEST(LineSplitter, Table) {
    struct Case {
        const char* name;
        size_t maxLine;
        std::vector<std::string> chunks;
        std::vector<piece> want;
    } cases[] = {
        {"lines in one chunk", 100, {"one\ntwo\n"}, {{"one", true}, {"two", true}}},
        {"a line across three writes", 100, {"{\"ty", "pe\":", "1}\nnext\n"}, {{"{\"type\":1}", true}, {"next", true}}},
        {"line feed alone in its chunk", 100, {"a", "\n", "b"}, {{"a", true}, {"b", true}}},
        {"last line without a line feed comes at the end", 100, {"a\nb"}, {{"a", true}, {"b", true}}},
        {"empty lines are lines", 100, {"\n\na\n"}, {{"", true}, {"", true}, {"a", true}}},
        {"carriage return before the line feed dropped", 100, {"a\r\nb\r", "\n"}, {{"a", true}, {"b", true}}},
        {"carriage return inside a line kept", 100, {"a\rb\n"}, {{"a\rb", true}}},
        {"nothing at all", 100, {}, {}},
        {"a line of exactly the bound is whole", 4, {"abcd\nef\n"}, {{"abcd", true}, {"ef", true}}},
        {"a longer line comes in cut pieces",
         4,
         {"abcdefghij\nk\n"},
         {{"abcd", false}, {"efgh", false}, {"ij", false}, {"k", true}}},
        {"cut across writes", 4, {"ab", "cdef", "g\n"}, {{"abcd", false}, {"efg", false}}},
        {"a line of twice the bound", 4, {"abcdefgh\nz\n"}, {{"abcd", false}, {"efgh", false}, {"z", true}}},
        {"an endless line ends as a piece", 4, {"abcdef"}, {{"abcd", false}, {"ef", false}}},
        // "é" is two bytes: the piece ends before it rather than in it.
        {"a character is not split between pieces",
         4,
         {"abc\xC3\xA9"
          "d\n"},
         {{"abc", false},
          {"\xC3\xA9"
           "d",
           false}}},
        {"a bound shorter than a character still moves on",
         2,
         {"\xE2\x82\xAC\n"},
         {{"\xE2\x82", false}, {"\xAC", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.maxLine, c.chunks), c.want);
    }
}

TEST(LineSplitter, ByteByByteGivesTheSameLines) {
    // With the bound of 8 this meets a carriage return before a line feed, an empty line, a
    // 14-byte line cut into "long lin" and "e here", and an end without a line feed.
    const std::string text = "{\"a\":1}\r\n\nlong line here\nlast";
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    // Compares the two ways of feeding with each other; the table above holds the exact expected
    // pieces.
    EXPECT_EQ(split(8, bytes), split(8, {text}));
}

}  // namespace
}  // namespace korvane
