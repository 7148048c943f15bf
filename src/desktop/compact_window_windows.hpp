// The compact main window: status at a glance, the connect button, the way to
// the details window. It owns the tray icon and the refresh timer, and the
// state's change hook wakes it from any thread.
#pragma once

#include <windows.h>

#include <atomic>

#include "desktop/command_table.hpp"
#include "desktop/controls_windows.hpp"
#include "desktop/desktop_context_windows.hpp"
#include "desktop/top_window_windows.hpp"

namespace korvane {

class detailsWindow;
class trayIcon;

extern const wchar_t* const compactClassName;

inline constexpr UINT wmRefresh = WM_APP + 21;  // something in state changed
inline constexpr UINT_PTR refreshTimer = 1;
inline constexpr UINT refreshPeriodMs = 2000;

class compactWindow {
public:
    compactWindow(desktopContext& ctx, detailsWindow& details, trayIcon& tray);

    // Makes the window; `hidden` leaves the tray icon alone in sight. A
    // failure ends the program.
    void open(bool hidden);
    // Asks the window thread for a refresh; safe from any thread.
    void postRefresh();

    LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp);

private:
    static const commandTable<compactWindow>& commands();

    void build(HWND w);
    void layOut();
    void refresh();
    void refreshAll();
    void toggleProvider();
    void show();
    void exit();

    desktopContext& ctx_;
    detailsWindow& details_;
    trayIcon& tray_;
    std::atomic<HWND> hwnd_{nullptr};  // also read by the change hook, from any thread
    windowControls controls_;
    windowScale scale_;  // window thread only
};

}  // namespace korvane
