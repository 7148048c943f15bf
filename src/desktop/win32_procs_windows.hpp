// The Windows procedures the desktop face calls. None is imported at build
// time: each is looked up by name in its library the first time it is called
// and kept, so the program starts even where a library (dwmapi, uxtheme) is
// missing, and only an actual use of a missing procedure stops it.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <utility>

namespace korvane::win32 {

struct library {
    const wchar_t* file;
    std::atomic<HMODULE> handle{nullptr};
};

// Loads the procedure or ends the program with a fatal error naming it.
FARPROC resolve(library& lib, const char* name);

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

inline library user32{L"user32.dll"};
inline library gdi32{L"gdi32.dll"};
inline library shell32{L"shell32.dll"};
inline library uxtheme{L"uxtheme.dll"};
inline library dwmapi{L"dwmapi.dll"};
inline library kernel32{L"kernel32.dll"};

// Classes, windows, default handling.
inline proc<ATOM(const WNDCLASSEXW*)> pRegisterClassEx{user32, "RegisterClassExW"};
inline proc<HWND(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID)>
    pCreateWindowEx{user32, "CreateWindowExW"};
inline proc<LRESULT(HWND, UINT, WPARAM, LPARAM)> pDefWindowProc{user32, "DefWindowProcW"};
// Message loop and messages.
inline proc<BOOL(LPMSG, HWND, UINT, UINT)> pGetMessage{user32, "GetMessageW"};
inline proc<BOOL(const MSG*)> pTranslateMessage{user32, "TranslateMessage"};
inline proc<LRESULT(const MSG*)> pDispatchMessage{user32, "DispatchMessageW"};
inline proc<void(int)> pPostQuitMessage{user32, "PostQuitMessage"};
inline proc<BOOL(HWND, UINT, WPARAM, LPARAM)> pPostMessage{user32, "PostMessageW"};
inline proc<LRESULT(HWND, UINT, WPARAM, LPARAM)> pSendMessage{user32, "SendMessageW"};
// Control texts and window states.
inline proc<BOOL(HWND, LPCWSTR)> pSetWindowText{user32, "SetWindowTextW"};
inline proc<int(HWND, LPWSTR, int)> pGetWindowText{user32, "GetWindowTextW"};
inline proc<int(HWND)> pGetWindowTextLen{user32, "GetWindowTextLengthW"};
inline proc<BOOL(HWND, BOOL)> pEnableWindow{user32, "EnableWindow"};
inline proc<BOOL(HWND, int)> pShowWindow{user32, "ShowWindow"};
inline proc<BOOL(HWND)> pSetForeground{user32, "SetForegroundWindow"};
// Icon and refresh timer.
inline proc<HICON(HINSTANCE, LPCWSTR)> pLoadIcon{user32, "LoadIconW"};
inline proc<UINT_PTR(HWND, UINT_PTR, UINT, TIMERPROC)> pSetTimer{user32, "SetTimer"};
inline proc<BOOL(HWND, UINT_PTR)> pKillTimer{user32, "KillTimer"};
// Tray menu.
inline proc<HMENU()> pCreatePopupMenu{user32, "CreatePopupMenu"};
inline proc<BOOL(HMENU, UINT, UINT_PTR, LPCWSTR)> pAppendMenu{user32, "AppendMenuW"};
inline proc<BOOL(HMENU, UINT, int, int, int, HWND, const RECT*)> pTrackPopupMenu{user32, "TrackPopupMenu"};
inline proc<BOOL(LPPOINT)> pGetCursorPos{user32, "GetCursorPos"};
inline proc<BOOL(HMENU)> pDestroyMenu{user32, "DestroyMenu"};
// Owner-drawn buttons.
inline proc<int(HDC, const RECT*, HBRUSH)> pFillRect{user32, "FillRect"};
inline proc<int(HDC, const RECT*, HBRUSH)> pFrameRect{user32, "FrameRect"};
inline proc<int(HDC, LPCWSTR, int, LPRECT, UINT)> pDrawText{user32, "DrawTextW"};
// Dark theme.
inline proc<HBRUSH(COLORREF)> pCreateSolidBrush{gdi32, "CreateSolidBrush"};
inline proc<COLORREF(HDC, COLORREF)> pSetTextColor{gdi32, "SetTextColor"};
inline proc<COLORREF(HDC, COLORREF)> pSetBkColor{gdi32, "SetBkColor"};
inline proc<int(HDC, int)> pSetBkMode{gdi32, "SetBkMode"};
inline proc<HFONT(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR)>
    pCreateFont{gdi32, "CreateFontW"};
// Tray icon.
inline proc<BOOL(DWORD, PNOTIFYICONDATAW)> pShellNotifyIcon{shell32, "Shell_NotifyIconW"};
// Dark control theme and title bar.
inline proc<HRESULT(HWND, LPCWSTR, LPCWSTR)> pSetWindowTheme{uxtheme, "SetWindowTheme"};
inline proc<HRESULT(HWND, DWORD, LPCVOID, DWORD)> pDwmSetWindowAttr{dwmapi, "DwmSetWindowAttribute"};
// The program's own module.
inline proc<HMODULE(LPCWSTR)> pGetModuleHandle{kernel32, "GetModuleHandleW"};

}  // namespace korvane::win32
