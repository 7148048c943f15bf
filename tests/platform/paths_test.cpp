/*
 * Feeds literal path strings to the absolute, clean and inside checks of both path styles and
 * compares the answers with fixed text. None of the paths has to exist. Cleaned results and roots
 * are written in the form the inside check expects, without a trailing separator except at a drive
 * or file system root.
 */
#include <gtest/gtest.h>

#include "platform/paths.hpp"

namespace korvane::paths {
namespace {

TEST(WindowsPaths, AbsoluteMeansDriveWithSeparatorOrUNC) {
    for (const char* abs : {"C:\\", "C:\\work", "c:/work", "\\\\server\\share", "\\\\server\\share\\x", "//srv/sh"})
        EXPECT_TRUE(isAbsWindows(abs)) << abs;
    // A drive without a separator, a separator without a drive, and a server without a share each
    // leave the place undetermined, so all are relative here.
    for (const char* rel : {"", "work", "\\work", "/work", "C:", "C:work", "\\\\server", "\\\\server\\", "..\\x"})
        EXPECT_FALSE(isAbsWindows(rel)) << rel;
}

TEST(WindowsPaths, CleaningResolvesDotsAndSeparators) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\work\\sub", "C:\\work\\sub"},
        {"C:/work//sub/", "C:\\work\\sub"},
        {"C:\\work\\..\\other", "C:\\other"},
        {"C:\\work\\.\\a\\..\\b", "C:\\work\\b"},
        {"C:\\..\\..", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:", "C:."},
        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
        {"//server/share/x", "\\\\server\\share\\x"},
        {"a\\..\\..\\b", "..\\b"},
        {"", "."},
    };
    for (auto [in, want] : cases) EXPECT_EQ(cleanWindows(in), want) << in;
}

TEST(WindowsPaths, InsideIsExactTextBelowTheRoot) {
    EXPECT_TRUE(insideWindows("C:\\work", "C:\\work"));
    EXPECT_TRUE(insideWindows("C:\\work\\sub", "C:\\work"));
    // The root's text is a prefix here, but the next character is no separator.
    EXPECT_FALSE(insideWindows("C:\\work2", "C:\\work"));
    EXPECT_FALSE(insideWindows("C:\\other", "C:\\work"));
    EXPECT_FALSE(insideWindows("C:\\Work\\a", "c:\\work"));  // letter case must match
    // This root already ends in its separator, so the check must not demand a second one.
    EXPECT_TRUE(insideWindows("C:\\anything\\deep", "C:\\"));
    EXPECT_TRUE(insideWindows("C:\\", "C:\\"));
    EXPECT_FALSE(insideWindows("D:\\x", "C:\\"));
}

TEST(PosixPaths, CleanAndInside) {
    EXPECT_TRUE(isAbsPosix("/w"));
    EXPECT_FALSE(isAbsPosix("w"));
    EXPECT_EQ(cleanPosix("/work//a/./../b/"), "/work/b");
    EXPECT_EQ(cleanPosix("/.."), "/");
    EXPECT_EQ(cleanPosix("../a"), "../a");
    EXPECT_TRUE(insidePosix("/work/a", "/work"));
    EXPECT_FALSE(insidePosix("/work2", "/work"));
    EXPECT_TRUE(insidePosix("/anything", "/"));
}

}  // namespace
}  // namespace korvane::paths
