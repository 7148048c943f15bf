// The window procedures the desktop face calls, each with the library that
// exports it, the ones every supported system has and the ones it may lack. It holds no code and includes nothing: win32_procs_windows.hpp
// declares the procedures from it, and the test that korvane.exe binds none
// of them at load time preprocesses it into the names it looks for.
#pragma once

#define KORVANE_WIN32_PROCS(X)               \
    /* classes, windows, default handling */ \
    X(user32, RegisterClassExW)              \
    X(user32, CreateWindowExW)               \
    X(user32, DefWindowProcW)                \
    X(user32, SetWindowLongPtrW)             \
    X(user32, GetWindowLongPtrW)             \
    /* message loop and messages */          \
    X(user32, GetMessageW)                   \
    X(user32, TranslateMessage)              \
    X(user32, DispatchMessageW)              \
    X(user32, PostQuitMessage)               \
    X(user32, PostMessageW)                  \
    X(user32, SendMessageW)                  \
    /* control texts and window states */    \
    X(user32, SetWindowTextW)                \
    X(user32, GetWindowTextW)                \
    X(user32, GetWindowTextLengthW)          \
    X(user32, EnableWindow)                  \
    X(user32, ShowWindow)                    \
    X(user32, SetForegroundWindow)           \
    X(user32, GetForegroundWindow)           \
    X(user32, MoveWindow)                    \
    X(user32, SetWindowPos)                  \
    X(user32, GetClientRect)                 \
    X(user32, RedrawWindow)                  \
    /* monitors and window frames */         \
    X(user32, MonitorFromPoint)              \
    X(user32, GetMonitorInfoW)               \
    X(user32, AdjustWindowRectEx)            \
    X(user32, GetDC)                         \
    X(user32, ReleaseDC)                     \
    X(gdi32, GetDeviceCaps)                  \
    /* icon and refresh timer */             \
    X(user32, LoadIconW)                     \
    X(user32, LoadImageW)                    \
    X(user32, SetTimer)                      \
    X(user32, KillTimer)                     \
    /* tray menu */                          \
    X(user32, CreatePopupMenu)               \
    X(user32, AppendMenuW)                   \
    X(user32, TrackPopupMenu)                \
    X(user32, GetCursorPos)                  \
    X(user32, DestroyMenu)                   \
    /* owner-drawn buttons */                \
    X(user32, FillRect)                      \
    X(user32, FrameRect)                     \
    X(user32, DrawTextW)                     \
    /* dark theme */                         \
    X(gdi32, CreateSolidBrush)               \
    X(gdi32, SetTextColor)                   \
    X(gdi32, SetBkColor)                     \
    X(gdi32, SetBkMode)                      \
    X(gdi32, CreateFontW)                    \
    /* tray icon */                          \
    X(shell32, Shell_NotifyIconW)            \
    /* dark control theme and title bar */   \
    X(uxtheme, SetWindowTheme)               \
    X(dwmapi, DwmSetWindowAttribute)

// Procedures that older systems lack, each with the library that exports it:
// the program asks whether one is there and does without it where it is not.
#define KORVANE_WIN32_OPTIONAL_PROCS(X)     \
    /* a monitor's DPI, a frame at a DPI */ \
    X(shcore, GetDpiForMonitor)             \
    X(user32, AdjustWindowRectExForDpi)
