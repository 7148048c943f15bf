/*
 * Compares the owner recorded on a file with the user in this process's token, and passes the file
 * when they match or when the owner is the Administrators group and this user acts as a member of
 * it. A file that does not exist passes. If the owner or the user cannot be read, the check fails
 * with the system's error text.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <vector>

#include "base/fspath.hpp"
#include "platform/os_error.hpp"
#include "platform/owner_check.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::platform {
namespace {

std::string sidText(PSID sid) {
    LPWSTR s = nullptr;
    if (!ConvertSidToStringSidW(sid, &s)) return "?";
    std::string out = narrow(s);
    LocalFree(s);
    return out;
}

// This process's user, as a SID copied into `buf`.
PSID processUser(std::vector<unsigned char>& buf) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    // This first call only reports the size needed, which varies with the length of the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buf.resize(size);
    bool ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    // The returned SID lies inside buf, so it is valid only while the caller keeps buf alive and
    // unchanged.
    return ok ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid : nullptr;
}

bool isAdministratorsOfThisUser(PSID owner) {
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) return false;
    BOOL member = FALSE;
    // A null token means the caller's own. Only an enabled group counts as membership, so an
    // administrator running without elevation gets false here.
    return EqualSid(owner, admins) && CheckTokenMembership(nullptr, admins, &member) && member;
}

}  // namespace

Status checkOwnedByUser(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::exists(toPath(file), ec)) return {};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetNamedSecurityInfoW(widen(file).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return fail("read the owner of " + file + ": " + windowsErrorText(rc));
    std::vector<unsigned char> buf;
    PSID user = processUser(buf);
    Status out;
    if (user == nullptr) out = fail("read this process's user: " + windowsErrorText(GetLastError()));
    else if (owner == nullptr || !(EqualSid(owner, user) || isAdministratorsOfThisUser(owner)))
        out = fail("the file " + file + " belongs to another user (" + (owner ? sidText(owner) : "no owner") +
                   ", not " + sidText(user) + ")");
    // owner points into sd, so sd is freed only after the comparison and the message are done.
    LocalFree(sd);
    return out;
}

}  // namespace korvane::platform
