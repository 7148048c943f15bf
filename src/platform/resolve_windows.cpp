#include <windows.h>

#include "platform/final_path_windows.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::platform {

std::optional<std::string> finalPathOf(HANDLE h) {
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    // Too small a buffer makes the call return the size needed; on success it returns the length
    // without the terminator, so n below the size means the name fit.
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    // The UNC form is tested first because it also starts with \\?\: \\?\UNC\srv\share loses 8
    // characters and becomes \\srv\share.
    if (buf.starts_with(L"\\\\?\\UNC\\")) buf = L"\\\\" + buf.substr(8);
    else if (buf.starts_with(L"\\\\?\\")) buf = buf.substr(4);
    return paths::cleanWindows(narrow(buf));
}

}  // namespace korvane::platform

namespace korvane::paths {

// GetFinalPathNameByHandle follows symbolic links and junctions to the folder
// itself, and gives the path in the file system's own letter case.
Result<std::string> resolveExisting(std::string_view p) {
    std::wstring w = platform::widen(p);
    // Access 0 is enough to query the name, and a folder can be opened only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    platform::uniqueHandle h(CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return fail("resolve " + std::string(p) + ": cannot open");
    auto real = platform::finalPathOf(h.get());
    if (!real) return fail("resolve " + std::string(p) + ": cannot read the final path");
    return *real;
}

}  // namespace korvane::paths
