/*
 * Reads the user's folders from the environment and the host name and system folder from Windows,
 * converting between UTF-8 and UTF-16 at each call. The browser launch builds on the system folder
 * lookup, so it does nothing when that fails.
 */
#include <windows.h>

#include "platform/handle.hpp"
#include "platform/system.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/winquote.hpp"

namespace korvane::platform {

Result<std::string> userHomeDir() {
    std::string home = getEnv(L"USERPROFILE");
    if (home.empty()) return fail("%userprofile% is not defined");
    return home;
}

Result<std::string> userConfigDir() {
    std::string dir = getEnv(L"AppData");
    if (dir.empty()) return fail("%AppData% is not defined");
    return dir;
}

std::string hostname() {
    DWORD n = 0;
    // The first call only reports the size needed, terminator included; the second sets n to the
    // length without it, which the resize then applies.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return "";
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return "";
    buf.resize(n);
    return narrow(buf);
}

Result<std::string> systemFolder() {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length, and sys then holds no usable
    // path.
    if (n == 0 || n >= MAX_PATH) return fail("the system folder cannot be read");
    return narrow(std::wstring_view(sys, n));
}

Result<std::string> privateRunFolder() {
    std::string local = getEnv(L"LOCALAPPDATA");
    if (local.empty()) return fail("%LocalAppData% is not defined");
    std::string dir = local + "\\korvane";
    if (!CreateDirectoryW(widen(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail("cannot create " + dir);
    DWORD attrs = GetFileAttributesW(widen(dir).c_str());
    // A junction or symbolic link to a folder carries the directory attribute too, so the reparse
    // point bit has to be tested separately.
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(dir + " is not a folder of this user's own");
    return dir;
}

void openBrowser(const std::string& target) {
    auto sys = systemFolder();
    if (!sys) return;
    std::wstring app = widen(*sys + "\\rundll32.exe");
    std::wstring line = widen(buildWindowsCommandLine("rundll32", {"url.dll,FileProtocolHandler", target}));
    // CreateProcessW may write into its command line, so it gets a mutable buffer with its own
    // terminator.
    line.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The full path in app decides which program runs; the "rundll32" in the line is only its
    // argument zero.
    if (CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                       &pi)) {
        // Closing both handles leaves the process running and just lets go of it.
        uniqueHandle thread(pi.hThread), process(pi.hProcess);
    }
}

}  // namespace korvane::platform
