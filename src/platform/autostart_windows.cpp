/*
 * Keeps the log-on entry as one string value in the current user's registry. The command line is
 * built in one place, both for writing the value and for comparing it with what is stored, so a
 * change to its format makes entries written earlier compare as different until they are enabled
 * again.
 */
#include <windows.h>

#include <cwchar>
#include <optional>

#include "platform/autostart.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/winquote.hpp"

namespace korvane::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"korvane";

std::string errorText(const char* what, LSTATUS rc) { return std::string(what) + ": error " + std::to_string(rc); }

std::string runLine(const autostartEntry& e) {
    // The path always in quotes: a path with spaces would otherwise start
    // "C:\Program" with the rest as arguments.
    std::string line = "\"" + e.program + "\"";
    for (const auto& a : e.args) line += " " + quoteWindowsArg(a);
    return line;
}

// The Run value's text; nothing when there is none.
std::optional<std::wstring> runValue() {
    DWORD size = 0;
    // Without a buffer this call only reports the size in bytes; a value that is not REG_SZ fails
    // here and counts as none.
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // One character to spare: "abc" with its terminator is 8 bytes, which gives 4 + 1 = 5
    // characters, and `size` becomes 10.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, data.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Drops the terminator and the spare character, which would otherwise make the comparison in
    // autostartStarts fail.
    data.resize(wcslen(data.c_str()));
    return data;
}

}  // namespace

Result<std::string> enableAutostart(const autostartEntry& e, const autostartHost&) {
    if (auto ok = checkAutostartEntry(e); !ok) return fail(ok.error());
    const std::string line = runLine(e);
    std::wstring data = widen(line);
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return fail(errorText("open the Run key", rc));
    // The length is in bytes and includes the terminator: 3 characters are stored as 8 bytes.
    rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    // Closed before `rc` is tested, so the failing path releases the key too.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return fail(errorText("write the Run value", rc));
    return "registry value HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\korvane = " + line;
}

Result<std::string> disableAutostart(const autostartHost&) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // A missing key, like a missing value below, means there is nothing to remove, which is a
    // success with empty text.
    if (rc == ERROR_FILE_NOT_FOUND) return std::string();
    if (rc != ERROR_SUCCESS) return fail(errorText("open the Run key", rc));
    rc = RegDeleteValueW(key, kValueName);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) return std::string();
    if (rc != ERROR_SUCCESS) return fail(errorText("remove the Run value", rc));
    return std::string("registry value HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\korvane");
}

bool autostartEnabled() { return runValue().has_value(); }

bool autostartStarts(const autostartEntry& e) {
    auto now = runValue();
    // An exact match of the text: another argument order, or a path that differs only in letter
    // case, counts as a different entry.
    return now && narrow(*now) == runLine(e);
}

}  // namespace korvane::platform
