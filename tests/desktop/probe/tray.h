// Notification-area icons as Wine 8's explorer shows them on a shell desktop: drawn by the
// task bar window "Shell_TrayWnd" itself, no window per icon, in slots of a small icon plus
// a 2-pixel border filled from the bar's right end in the order the icons were added. Clicks
// on a slot reach the owner as its callback message. Explorer tells nobody which owner a slot
// belongs to, so an icon is known by its place only.
#pragma once

#include <windows.h>

#include <vector>

namespace probe {

// Screen rectangles of the shown icons, first added first; the probe fails without a task bar.
std::vector<RECT> tray_icons();

}  // namespace probe
