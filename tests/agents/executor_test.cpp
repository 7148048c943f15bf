/*
 * Checks the parts of running an agent tool that need no real process. The capped buffer is fed
 * writes of chosen sizes and its final text is compared with the expected prefix, plus the marker
 * if anything was cut. The script cases cover which paths count as batch files and which arguments
 * are then refused.
 */
#include "agents/executor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

constexpr size_t kLimit = cappedBuffer::limit;

TEST(CappedBuffer, CutsOnceAtTheLimitAndNeverFails) {
    EXPECT_EQ(kLimit, 262144u);
    // The size is in bytes: 1 for the line break, 3 for the ellipsis in UTF-8 and 18 for the
    // bracketed text. The marker comes on top of the limit, not out of it.
    EXPECT_EQ(cappedBuffer::marker.size(), 22u);
    EXPECT_EQ(cappedBuffer::marker, "\n\xE2\x80\xA6[output truncated]");

    struct Case {
        const char* name;
        std::vector<size_t> writes;  // sizes of successive writes
        size_t kept;                 // bytes of output kept
        bool marked;
    } cases[] = {
        {"small", {10, 20}, 30, false},
        {"exactly the limit", {kLimit - 1, 1}, kLimit, false},
        {"crossing write is cut", {kLimit - 5, 10}, kLimit, true},
        {"one huge write", {kLimit * 3}, kLimit, true},
        {"later writes dropped", {kLimit - 5, 10, 7, 1}, kLimit, true},
        {"more after an exact fill is still marked", {kLimit, 1}, kLimit, true},
        {"empty writes change nothing", {0, kLimit, 0}, kLimit, false},
    };
    for (const auto& c : cases) {
        cappedBuffer b;
        std::string all;
        char fill = 'a';
        for (size_t n : c.writes) {
            // Each write gets its own letter, so lost or reordered chunks show up in the
            // comparison.
            std::string chunk(n, fill++);
            // A write reports its full size even when some or all of it is dropped, so the caller
            // sees no short write.
            EXPECT_EQ(b.Write(chunk), n) << c.name;
            all += chunk;
        }
        std::string want = all.substr(0, c.kept);
        if (c.marked) want += cappedBuffer::marker;
        EXPECT_EQ(b.String(), want) << c.name;
    }
}

TEST(CappedBuffer, CutMaySplitACharacter) {
    cappedBuffer b;
    b.Write(std::string(kLimit - 1, 'x'));
    // One byte of room is left, so only the first of the three is kept and the text before the
    // marker is not valid UTF-8.
    b.Write("\xE2\x9C\x93");  // ✓, three bytes
    EXPECT_EQ(b.String(), std::string(kLimit - 1, 'x') + "\xE2" + std::string(cappedBuffer::marker));
}

// Only the last extension counts, in any letter case: `x.cmd.exe` is no script, while a bare
// `.bat` is one.
TEST(RunCLI, ScriptsAreRecognisedByExtension) {
    struct Case {
        const char* path;
        bool script;
    } cases[] = {{R"(C:\npm\claude.cmd)", true},
                 {R"(C:\npm\CLAUDE.CMD)", true},
                 {"x.Bat", true},
                 {R"(C:\npm\claude.exe)", false},
                 {"/usr/bin/claude", false},
                 {"cmd", false},
                 {"x.cmd.exe", false},
                 {".bat", true}};
    for (const auto& c : cases) EXPECT_EQ(isBatchScript(c.path), c.script) << c.path;
}

TEST(RunCLI, ALineBreakForAScriptStartsNothing) {
    // Refused before cmd.exe is even looked for: the error names cmd.exe as
    // the program, the output is empty.
    for (const std::string& arg : {std::string("first\nsecond"), std::string("a\r\nb")}) {
        auto out = runCLI(Context::withTimeout(std::chrono::seconds(10)), "C:\\tools\\claude.cmd",
                          {"-p", arg, "--output-format", "json"}, "");
        ASSERT_TRUE(out.err);
        // Arguments are counted from one, so `-p` is 1 and the text with the break is 2.
        EXPECT_EQ(out.err->message(),
                  "cmd.exe exited: argument 2 holds a line break, which cannot be passed to a script through cmd.exe");
        EXPECT_EQ(out.text, "");
    }
}

}  // namespace
}  // namespace korvane
