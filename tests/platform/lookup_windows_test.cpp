#include <gtest/gtest.h>

#include <filesystem>

#include "platform/lookup.hpp"
#include "platform/test_env.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

class LookPathWindows : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"a", "b", "c", "work"}) fs::create_directories(t / d);
    }
    std::string dir(const char* d) const { return (t / d).string(); }
    void touch(const char* d, const char* name) { test::writeFile(t / d / name, "@echo off\r\n"); }

    test::TempDir t;
    test::ScopedEnv pathext{"PATHEXT", nullptr};  // the default list: .com;.exe;.bat;.cmd
};

TEST_F(LookPathWindows, FoldersInOrderThenExtensionsInOrder) {
    touch("a", "codex.txt");  // not an executable extension
    touch("b", "claude.cmd");
    touch("b", "claude.exe");  // .exe comes before .cmd
    touch("c", "claude.com");  // a later folder loses whatever its extension
    touch("c", "codex.bat");
    fs::create_directories(t / "a" / "agy.exe");  // a folder is no command
    touch("c", "agy.cmd");
    std::string list = dir("a") + ";\"" + dir("b") + "\";;" + dir("c") + "\\";
    test::ScopedEnv path("PATH", list.c_str());

    EXPECT_EQ(lookPath("claude").value_or("?"), dir("b") + "\\claude.exe");
    EXPECT_EQ(lookPath("codex").value_or("?"), dir("c") + "\\codex.bat");
    EXPECT_EQ(lookPath("agy").value_or("?"), dir("c") + "\\agy.cmd");
    EXPECT_EQ(lookPath("claude.cmd").value_or("?"), dir("b") + "\\claude.cmd");
    EXPECT_FALSE(lookPath("missing"));
    EXPECT_FALSE(lookPath("codex.txt"));
}

TEST_F(LookPathWindows, PathextDecidesWhatRuns) {
    touch("a", "claude.cmd");
    touch("a", "claude.exe");
    std::string list = dir("a");
    test::ScopedEnv path("PATH", list.c_str());
    test::ScopedEnv ext("PATHEXT", ".CMD;.EXE");
    EXPECT_EQ(lookPath("claude").value_or("?"), dir("a") + "\\claude.cmd");
}

TEST_F(LookPathWindows, CurrentFolderRule) {
    touch("work", "claude.cmd");
    touch("a", "claude.exe");
    test::ScopedCwd cwd(t / "work");
    const std::string refused = "exec: \"claude\": cannot run executable found relative to current directory";
    {
        // only in the current folder
        std::string list = dir("b");
        test::ScopedEnv path("PATH", list.c_str());
        auto r = lookPath("claude");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), refused);
    }
    {
        // a different file first on PATH: refused rather than guessing
        std::string list = dir("a");
        test::ScopedEnv path("PATH", list.c_str());
        EXPECT_FALSE(lookPath("claude"));
    }
    {
        // the current folder is itself the first match on PATH: fine
        std::string list = dir("work") + ";" + dir("a");
        test::ScopedEnv path("PATH", list.c_str());
        EXPECT_EQ(lookPath("claude").value_or("?"), dir("work") + "\\claude.cmd");
    }
    {
        // a relative PATH entry is the current folder by another name
        test::ScopedEnv path("PATH", ".");
        EXPECT_FALSE(lookPath("claude"));
    }
}

}  // namespace
}  // namespace korvane::platform
