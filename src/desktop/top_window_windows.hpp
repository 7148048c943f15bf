// What the desktop's top-level windows have alike: their classes, how one is
// made at its monitor's DPI and follows a change of DPI, how its procedure
// finds the object it belongs to, and the messages both answer the same way.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/desktop_context_windows.hpp"
#include "desktop/dpi_scale.hpp"

namespace korvane {

// The DPI of a window's monitor and the one it is drawn at: the same, or less
// where the window at its monitor's DPI would not fit the work area.
struct windowScale {
    int monitorDpi = baseDpi;
    int layoutDpi = baseDpi;
};

// Where a window's procedure keeps its owner: set in WM_NCCREATE from
// openTopWindow's `owner`, null for the few messages before it.
void adoptOwner(HWND w, LPARAM createLp);
void* ownerOf(HWND w);
LRESULT defaultHandling(HWND w, UINT msg, WPARAM wp, LPARAM lp);

// The procedure of a class whose every window belongs to one Owner object:
// its messages go to Owner::handle.
template <typename Owner>
LRESULT CALLBACK ownedWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) adoptOwner(w, lp);
    if (auto* owner = static_cast<Owner*>(ownerOf(w))) return owner->handle(w, msg, wp, lp);
    return defaultHandling(w, msg, wp, lp);
}

// Registers a window class drawn on the theme's background; a failure ends the program.
void registerWindowClass(const wchar_t* name, WNDPROC proc, theme& look);

// Makes a top-level window of a registered class, dark, and shows it: its
// client area `clientUnits` at the DPI of the primary monitor (or less, see
// windowScale), `offsetUnits` from the top left of its work area and moved in
// to fit, belonging to `owner`. The window, or none and the last-error value.
std::pair<HWND, DWORD> openTopWindow(const wchar_t* className, std::string_view title, DWORD style, extent clientUnits,
                                     extent offsetUnits, void* owner);

// The windowScale a window was made with, in its WM_CREATE.
windowScale createdScale(LPARAM createLp);

// WM_DPICHANGED: the window is drawn at the new DPI, kept as much below it as
// it was, and moves to the rectangle the system suggests (its lParam).
windowScale scaleForNewDpi(windowScale old, WPARAM wp);
void moveToSuggested(HWND w, LPARAM lp);

// What both windows do alike: a close hides the window until "Exit", buttons
// are drawn dark, controls get the dark colours. Nothing for other messages.
std::optional<LRESULT> sharedWindowMessage(desktopContext& ctx, HWND w, UINT msg, WPARAM wp, LPARAM lp);

// Logs what failed with the system's words for `err` and ends the program.
[[noreturn]] void fatalWindowError(const std::string& what, DWORD err);

}  // namespace korvane
