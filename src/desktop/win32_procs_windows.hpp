// The window procedures the desktop face calls (listed in
// win32_proc_list_windows.hpp). None is imported at build time: each is
// looked up by name in its library the first time it is called and kept, so
// the program starts even where a library (dwmapi, uxtheme) is missing, and
// only an actual use of a missing procedure stops it. An optional procedure
// is asked for first, and a missing one only means the caller's fallback.
#pragma once

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <uxtheme.h>

#include <atomic>
#include <utility>

#include "desktop/win32_proc_list_windows.hpp"

namespace korvane::win32 {

struct library {
    const wchar_t* file;
    std::atomic<HMODULE> handle{nullptr};
};

// Loads the procedure or ends the program with a fatal error naming it.
FARPROC resolve(library& lib, const char* name);
// The procedure, or null where the system lacks it or its library.
FARPROC tryResolve(library& lib, const char* name);

template <typename Sig>
class proc;

template <typename R, typename... A>
class proc<R(A...)> {
public:
    constexpr proc(library& lib, const char* name) : lib_(lib), name_(name) {}

    R operator()(A... a) const { return fn()(a...); }

    // The result and the thread's last-error value of one call.
    std::pair<R, DWORD> withError(A... a) const {
        auto f = fn();
        SetLastError(0);
        R r = f(a...);
        return {r, GetLastError()};
    }

private:
    using pointer = R(WINAPI*)(A...);
    pointer fn() const {
        pointer p = cached_.load(std::memory_order_acquire);
        if (!p) {
            p = reinterpret_cast<pointer>(reinterpret_cast<void*>(resolve(lib_, name_)));
            cached_.store(p, std::memory_order_release);
        }
        return p;
    }
    library& lib_;
    const char* name_;
    mutable std::atomic<pointer> cached_{nullptr};
};

// A procedure that older systems lack: test it before the call.
template <typename Sig>
class optionalProc;

template <typename R, typename... A>
class optionalProc<R(A...)> {
public:
    constexpr optionalProc(library& lib, const char* name) : lib_(lib), name_(name) {}

    explicit operator bool() const { return fn() != nullptr; }
    R operator()(A... a) const { return fn()(a...); }

private:
    using pointer = R(WINAPI*)(A...);
    pointer fn() const {
        // Looked up once: a missing procedure stays missing for the run.
        if (!looked_.load(std::memory_order_acquire)) {
            cached_.store(reinterpret_cast<pointer>(reinterpret_cast<void*>(tryResolve(lib_, name_))),
                          std::memory_order_release);
            looked_.store(true, std::memory_order_release);
        }
        return cached_.load(std::memory_order_acquire);
    }
    library& lib_;
    const char* name_;
    mutable std::atomic<pointer> cached_{nullptr};
    mutable std::atomic<bool> looked_{false};
};

inline library user32{L"user32.dll"};
inline library gdi32{L"gdi32.dll"};
inline library shell32{L"shell32.dll"};
inline library uxtheme{L"uxtheme.dll"};
inline library dwmapi{L"dwmapi.dll"};
inline library shcore{L"shcore.dll"};

// p<name>, typed as the SDK declares <name>.
#define KORVANE_DECLARE_PROC(lib, name) inline proc<decltype(::name)> p##name{lib, #name};
KORVANE_WIN32_PROCS(KORVANE_DECLARE_PROC)
#undef KORVANE_DECLARE_PROC
#define KORVANE_DECLARE_OPTIONAL_PROC(lib, name) inline optionalProc<decltype(::name)> p##name{lib, #name};
KORVANE_WIN32_OPTIONAL_PROCS(KORVANE_DECLARE_OPTIONAL_PROC)
#undef KORVANE_DECLARE_OPTIONAL_PROC

}  // namespace korvane::win32
