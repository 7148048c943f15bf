/*
 * Does the folder and file work through std::filesystem and Win32 handles, reporting failures with
 * the system's error text. A replacement fills a new temporary file, closes it and moves it over
 * the target; an append opens the target itself and succeeds only once the flush does.
 */
#include <windows.h>

#include <random>

#include "base/fspath.hpp"
#include "platform/atomic_file.hpp"
#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::platform {
namespace {

Error osError(const std::string& op, const std::string& path, DWORD code) {
    return Error(op + " " + path + ": " + windowsErrorText(code));
}

}  // namespace

Status createFolderChain(const std::string& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    auto p = toPath(dir);
    // A folder that already exists is no error here, so the outcome is judged by `ec` and the
    // check that follows.
    std::filesystem::create_directories(p, ec);
    if (ec || !std::filesystem::is_directory(p, ec))
        return fail(Error("mkdir " + dir + ": " + (ec ? ec.message() : std::string("not a folder"))));
    return {};
}

Status restrictToOwner(const std::string&) { return {}; }

Status writeFileAtomic(const std::string& path, std::string_view data) {
    std::random_device rd;
    std::wstring target = widen(path);
    std::wstring tmp;
    uniqueHandle h;
    for (int attempt = 0; attempt < 16 && !h.valid(); ++attempt) {
        tmp = target + L".tmp-" + std::to_wstring(rd());
        // CREATE_NEW never opens an existing file, and share mode 0 keeps others from opening this
        // one while it is being filled.
        h.reset(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid() && GetLastError() != ERROR_FILE_EXISTS) return fail(osError("open", path, GetLastError()));
    }
    if (!h.valid()) return fail(osError("open", path, ERROR_FILE_EXISTS));

    size_t off = 0;
    while (off < data.size()) {
        // WriteFile takes a 32-bit length, so a larger size would be cut off by the cast; 2.5 GiB
        // goes out as 1, 1 and 0.5 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h.get(), data.data() + off, chunk, &written, nullptr)) {
            DWORD err = GetLastError();
            // The handle shares nothing, so it must be closed before the file can be deleted;
            // `err` is saved first because these calls may overwrite it.
            h.reset();
            DeleteFileW(tmp.c_str());
            return fail(osError("write", path, err));
        }
        off += written;
    }
    FlushFileBuffers(h.get());
    // The move would likewise fail with the handle still open.
    h.reset();
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD err = GetLastError();
        DeleteFileW(tmp.c_str());
        return fail(osError("rename", path, err));
    }
    return {};
}

Status appendFileDurably(const std::string& path, std::string_view data) {
    // Append access alone makes each write land at the end; others may read meanwhile, but not
    // open the file for writing.
    uniqueHandle h(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(osError("open", path, GetLastError()));
    size_t off = 0;
    while (off < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h.get(), data.data() + off, chunk, &written, nullptr))
            return fail(osError("write", path, GetLastError()));
        off += written;
    }
    if (!FlushFileBuffers(h.get())) return fail(osError("sync", path, GetLastError()));
    return {};
}

}  // namespace korvane::platform
