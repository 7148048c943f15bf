/*
 * Converts text between UTF-8 and UTF-16 and reads environment variables through that conversion.
 * Each conversion calls Windows twice, first for the size and then for the text.
 */
#include "platform/utf16_windows.hpp"

#include <windows.h>

#include <vector>

namespace korvane::platform {

std::wstring widen(std::string_view utf8) {
    // Windows treats a length of 0 as an error, so empty text returns early.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string getEnv(const wchar_t* name) {
    std::vector<wchar_t> buf(256);
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
        // Here n is the size needed with its terminator. The loop asks again because the value may
        // have grown meanwhile.
        buf.resize(n);
    }
}

}  // namespace korvane::platform
