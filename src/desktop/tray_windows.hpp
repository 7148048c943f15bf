// The notification-area icon and its menu: the way back to a hidden window,
// the provider switch, the only way to end the program, and a balloon of what
// is new while neither window is in front. It belongs to the compact window,
// which gets its events (wmTray) and its menu's commands (WM_COMMAND).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "desktop/approval_news.hpp"
#include "desktop/desktop_context_windows.hpp"

namespace korvane {

class detailsWindow;
struct stateView;

inline constexpr UINT wmTray = WM_APP + 20;  // events of the tray icon

class trayIcon {
public:
    trayIcon(desktopContext& ctx, detailsWindow& details);

    // Puts the icon in the notification area, its events going to `owner`.
    void add(HWND owner);
    void remove();
    // The menu at the cursor; the item chosen comes back to the owner as WM_COMMAND.
    void showMenu();
    // A balloon of what is new, while neither window is in front.
    void tellNews(const stateView& in);
    // A click on the balloon: the details window at what it told of.
    void openAtNews();

private:
    NOTIFYICONDATAW data();
    void showBalloon(const trayNews& n);

    desktopContext& ctx_;
    detailsWindow& details_;
    HWND owner_ = nullptr;
    // What the notification area told last, for a click on its balloon.
    newsWatch news_;
    trayNews told_;
};

}  // namespace korvane
