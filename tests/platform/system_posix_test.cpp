/*
 * Checks the POSIX folder lookups under controlled values of HOME and XDG_CONFIG_HOME, and the
 * host name against the system call. Each block holds its own scoped settings, which end before
 * the next block begins.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

TEST(System, HomeAndConfigFolders) {
    {
        test::ScopedEnv home("HOME", "/home/someone");
        test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(userHomeDir().value_or("?"), "/home/someone");
        EXPECT_EQ(userConfigDir().value_or("?"), "/home/someone/.config");
    }
    {
        test::ScopedEnv home("HOME", "/home/someone");
        test::ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere/cfg");
        EXPECT_EQ(userConfigDir().value_or("?"), "/elsewhere/cfg");
    }
    {
        test::ScopedEnv home("HOME", "/home/someone");
        // A relative value is an error; there is no fall back to .config under HOME.
        test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_FALSE(userConfigDir());
    }
    {
        test::ScopedEnv home("HOME", nullptr);
        test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_FALSE(userHomeDir());
        EXPECT_FALSE(userConfigDir());
    }
}

TEST(System, HostnameIsTheSystemsName) {
    char buf[256] = {};
    // One byte less than the buffer keeps the final zero in place even if the name is cut.
    ASSERT_EQ(::gethostname(buf, sizeof(buf) - 1), 0);
    EXPECT_EQ(hostname(), std::string(buf));
    EXPECT_FALSE(hostname().empty());
}

}  // namespace
}  // namespace korvane::platform
