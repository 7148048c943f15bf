/*
 * Checks how lookPath turns a command name into a path on POSIX, using temporary folders and a
 * PATH set for each search. Small scripts are placed so that folder order, file mode or a relative
 * entry decides the outcome, which is compared with a full path or an error text. PATH and the
 * current folder belong to the whole process, so scoped objects hold each change and these tests
 * must not run in parallel threads.
 */
#include "platform/lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/test_env.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

void tool(const std::filesystem::path& p, mode_t mode = 0755) {
    // chmod sets the mode exactly, whatever the umask made of the new file.
    test::writeFile(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
}

TEST(LookPath, TakesTheFirstExecutableFileAlongPath) {
    test::TempDir t;
    std::filesystem::create_directories(t / "a");
    std::filesystem::create_directories(t / "b");
    std::filesystem::create_directories(t / "c" / "claude");  // a folder is no command
    tool(t / "a" / "claude", 0644);                           // not executable
    tool(t / "b" / "claude");
    tool(t / "c" / "codex");
    // Searched as c, a, b: `claude` is a folder in c and not executable in a, so b wins. The slash
    // after b must not be doubled in the result.
    std::string list = (t / "c").string() + ":" + (t / "a").string() + ":" + (t / "b").string() + "/";
    test::ScopedEnv path("PATH", list.c_str());

    auto claude = lookPath("claude");
    ASSERT_TRUE(claude) << claude.error().message();
    EXPECT_EQ(*claude, (t / "b" / "claude").string());
    auto codex = lookPath("codex");
    ASSERT_TRUE(codex);
    EXPECT_EQ(*codex, (t / "c" / "codex").string());

    auto missing = lookPath("agy");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "exec: \"agy\": executable file not found in $PATH");
    EXPECT_FALSE(lookPath(""));
}

TEST(LookPath, AMatchThroughTheCurrentFolderIsRefused) {
    test::TempDir t;
    std::filesystem::create_directories(t / "bin");
    tool(t / "claude");
    tool(t / "bin" / "claude");
    test::ScopedCwd cwd(t.path());
    const std::string refused = "exec: \"claude\": cannot run executable found relative to current directory";
    // An empty entry, as before the first colon, means the current folder. In the last list the
    // absolute folder matches before the empty entries are reached.
    for (const std::string& list :
         {std::string(":") + (t / "bin").string(), std::string("."), std::string("bin"), (t / "bin").string() + "::"}) {
        test::ScopedEnv path("PATH", list.c_str());
        auto r = lookPath("claude");
        if (list.rfind(t.path().string(), 0) == 0) {
            // the absolute folder comes first: found there
            ASSERT_TRUE(r) << list;
            EXPECT_EQ(*r, (t / "bin" / "claude").string());
        } else {
            ASSERT_FALSE(r) << list;
            EXPECT_EQ(r.error().message(), refused);
        }
    }
    // Without PATH entries naming it, the current folder is not searched at all.
    test::ScopedEnv none("PATH", "");
    EXPECT_FALSE(lookPath("claude"));
}

// PATH is left alone here, as a slash bypasses the search; the executable bit still counts.
TEST(LookPath, ANameWithASlashIsCheckedAsGiven) {
    test::TempDir t;
    tool(t / "tool");
    tool(t / "plain", 0644);
    auto r = lookPath((t / "tool").string());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (t / "tool").string());
    EXPECT_FALSE(lookPath((t / "plain").string()));
    EXPECT_FALSE(lookPath((t / "missing").string()));
}

}  // namespace
}  // namespace korvane::platform
