#include <windows.h>

#include <random>

#include "base/fspath.hpp"
#include "platform/atomic_file.hpp"

namespace korvane::platform {
namespace {

std::string lastErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
    return fromPath(std::filesystem::path(w));
}

Error osError(const std::string& op, const std::string& path, DWORD code) {
    return Error(op + " " + path + ": " + lastErrorText(code));
}

}  // namespace

Status createFolderChain(const std::string& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    auto p = toPath(dir);
    std::filesystem::create_directories(p, ec);
    if (ec || !std::filesystem::is_directory(p, ec))
        return fail(Error("mkdir " + dir + ": " + (ec ? ec.message() : std::string("not a folder"))));
    return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data) {
    std::random_device rd;
    std::wstring target = toPath(path).wstring();
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = target + L".tmp-" + std::to_wstring(rd());
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return fail(osError("open", path, GetLastError()));
    }
    if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, ERROR_FILE_EXISTS));

    size_t off = 0;
    while (off < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data.data() + off, chunk, &written, nullptr)) {
            DWORD err = GetLastError();
            CloseHandle(h);
            DeleteFileW(tmp.c_str());
            return fail(osError("write", path, err));
        }
        off += written;
    }
    FlushFileBuffers(h);
    CloseHandle(h);
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD err = GetLastError();
        DeleteFileW(tmp.c_str());
        return fail(osError("rename", path, err));
    }
    return {};
}

}  // namespace korvane::platform
