// The configuration's owner under Windows: the user's own file passes, one
// whose owner is another account is refused.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "base/fspath.hpp"
#include "platform/owner_check.hpp"
#include "platform/utf16_windows.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

TEST(OwnerCheckWindows, AFileOfAnotherAccountIsRefused) {
    test::TempDir dir;
    const auto file = dir / "config.json";
    test::writeFile(file, "{}");
    auto mine = checkOwnedByUser(fromPath(file));
    ASSERT_TRUE(mine) << mine.error().message();
    // A file that does not exist passes, so a missing configuration is not taken for someone
    // else's.
    EXPECT_TRUE(checkOwnedByUser(fromPath(dir / "missing.json")));

    PSID system = nullptr;
    // S-1-5-18 is the well-known SID of the Local System account. The call allocates it, hence the
    // LocalFree once the owner is set.
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
    DWORD rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(file.wstring().c_str()), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
    LocalFree(system);
    if (rc != ERROR_SUCCESS) GTEST_SKIP() << "this account may not give a file to another owner (error " << rc << ")";
    // Wine answers success and keeps the file's owner as it was.
    PSID owner = nullptr;
    // owner will point into this descriptor, so sd may be freed only after the SID has been turned
    // into text.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.wstring().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &sd),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(owner, &text);
    // If the conversion fails, text stays null and now is empty, which leads to the skip below.
    const std::string now = text ? narrow(text) : "";
    LocalFree(text);
    LocalFree(sd);
    if (now != "S-1-5-18")
        GTEST_SKIP() << "the system kept the file's owner (" << now << "): Wine does not store owners";
    auto theirs = checkOwnedByUser(fromPath(file));
    ASSERT_FALSE(theirs);
    // The closing bracket is left out of the expected text, so the message may say more after the
    // SID.
    EXPECT_NE(theirs.error().message().find("belongs to another user (S-1-5-18"), std::string::npos)
        << theirs.error().message();
}

}  // namespace
}  // namespace korvane::platform
