#include "desktop/win32_procs_windows.hpp"

#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::win32 {

namespace {

// The library's module, or null with the thread's last-error value set.
HMODULE load(library& lib) {
    HMODULE h = lib.handle.load(std::memory_order_acquire);
    if (!h) {
        // Only from the system folder, never from the program's or the current folder.
        h = LoadLibraryExW(lib.file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (h) lib.handle.store(h, std::memory_order_release);
    }
    return h;
}

}  // namespace

FARPROC tryResolve(library& lib, const char* name) {
    HMODULE h = load(lib);
    return h ? GetProcAddress(h, name) : nullptr;
}

FARPROC resolve(library& lib, const char* name) {
    HMODULE h = load(lib);
    if (!h) {
        DWORD err = GetLastError();
        processLog("fatal: load " + platform::narrow(lib.file) + ": " + platform::windowsErrorText(err));
        ExitProcess(1);
    }
    FARPROC p = GetProcAddress(h, name);
    if (!p) {
        DWORD err = GetLastError();
        processLog("fatal: find " + std::string(name) + " in " + platform::narrow(lib.file) + ": " +
                   platform::windowsErrorText(err));
        ExitProcess(1);
    }
    return p;
}

}  // namespace korvane::win32
