/*
 * Checks how a change to a text is shown as a diff. diffHunk turns the text before and after into
 * one hunk with numbered ranges, and capDiff shortens a diff that exceeds kChangeDiffBytes and
 * adds a marker line. The tests share no state and compare exact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "agents/change_diff.hpp"

namespace korvane {
namespace {

TEST(ChangeDiff, HunksKeepAtMostThreeLinesOfContextEachSide) {
    struct diffCase {
        const char* name;
        std::string before, after, hunk;
    };
    const diffCase cases[] = {
        {"a new file", "", "one\ntwo\n", "@@ -0,0 +1,2 @@\n+one\n+two\n"},
        {"one line replaced", "hello", "bye", "@@ -1,1 +1,1 @@\n-hello\n+bye\n"},
        {"lines removed", "a\nb\nc\n", "a\nc\n", "@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
        {"context cut to three", "1\n2\n3\n4\n5\nold\n6\n7\n8\n9\n", "1\n2\n3\n4\n5\nnew\n6\n7\n8\n9\n",
         "@@ -3,7 +3,7 @@\n 3\n 4\n 5\n-old\n+new\n 6\n 7\n 8\n"},
        // The repeated line could be taken as both leading and trailing context.
        {"a repeated line inserted", "x\nx\n", "x\nx\nx\n", "@@ -1,2 +1,3 @@\n x\n x\n+x\n"},
        {"no change", "same\n", "same\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffHunk(c.before, c.after), c.hunk);
    }
}

TEST(ChangeDiff, ALongDiffIsCutAtALineEndAndSaysSo) {
    std::string diff;
    while (diff.size() <= kChangeDiffBytes) diff += "+a line of the new content\n";
    const std::string cut = capDiff(diff);
    const std::string marker = "\xE2\x80\xA6 the rest of the change is not shown\n";
    ASSERT_TRUE(cut.ends_with(marker));
    const std::string kept = cut.substr(0, cut.size() - marker.size());
    // The limit covers the kept text only; the marker comes on top.
    EXPECT_LE(kept.size(), kChangeDiffBytes);
    EXPECT_TRUE(kept.ends_with("content\n"));
    EXPECT_EQ(diff.substr(0, kept.size()), kept);
    EXPECT_EQ(capDiff("short\n"), "short\n");

    // One line longer than the whole: cut inside it, never inside a character.
    const std::string wide = "+" + std::string(kChangeDiffBytes, 'x') + "\xC3\xA9\xC3\xA9\n";
    const std::string cutWide = capDiff("@@ -0,0 +1,1 @@\n" + wide);
    // The header's line end is not taken as the cutting point, which would leave none of the
    // change.
    EXPECT_EQ(cutWide.substr(0, 17), "@@ -0,0 +1,1 @@\n+");
    EXPECT_TRUE(cutWide.ends_with("x\n" + marker));
    // The extra byte is the newline that closes the cut line.
    EXPECT_LE(cutWide.size(), kChangeDiffBytes + 1 + marker.size());
}

}  // namespace
}  // namespace korvane
