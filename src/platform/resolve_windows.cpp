#include <windows.h>

#include "base/fspath.hpp"
#include "platform/paths.hpp"

namespace korvane::paths {

// GetFinalPathNameByHandle follows symbolic links and junctions to the folder
// itself, and gives the path in the file system's own letter case.
Result<std::string> resolveExisting(std::string_view p) {
    std::wstring w = toPath(p).wstring();
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("resolve " + std::string(p) + ": cannot open");
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    if (n == 0 || n >= buf.size()) return fail("resolve " + std::string(p) + ": cannot read the final path");
    buf.resize(n);
    if (buf.starts_with(L"\\\\?\\UNC\\")) buf = L"\\\\" + buf.substr(8);
    else if (buf.starts_with(L"\\\\?\\")) buf = buf.substr(4);
    return cleanWindows(fromPath(std::filesystem::path(buf)));
}

}  // namespace korvane::paths
