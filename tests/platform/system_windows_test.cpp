/*
 * Checks that the Windows home and configuration folders are taken from USERPROFILE and AppData,
 * that both lookups fail without them, and that the host name is not empty.
 */
#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

TEST(SystemWindows, HomeAndConfigFoldersComeFromTheEnvironment) {
    {
        test::ScopedEnv home("USERPROFILE", "C:\\Users\\someone");
        test::ScopedEnv appdata("AppData", "C:\\Users\\someone\\AppData\\Roaming");
        // The fallback "?" turns a failed lookup into an ordinary mismatch.
        EXPECT_EQ(userHomeDir().value_or("?"), "C:\\Users\\someone");
        EXPECT_EQ(userConfigDir().value_or("?"), "C:\\Users\\someone\\AppData\\Roaming");
    }
    {
        test::ScopedEnv home("USERPROFILE", nullptr);
        test::ScopedEnv appdata("AppData", nullptr);
        EXPECT_FALSE(userHomeDir());
        EXPECT_FALSE(userConfigDir());
    }
}

TEST(SystemWindows, HostnameIsNotEmpty) { EXPECT_FALSE(hostname().empty()); }

}  // namespace
}  // namespace korvane::platform
