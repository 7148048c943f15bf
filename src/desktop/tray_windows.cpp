// The notification-area icon and its menu: the way back to a hidden window,
// the provider switch, and the only way to end the program.
#include <algorithm>
#include <mutex>

#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

NOTIFYICONDATAW gui::trayData() {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd.load();
    d.uID = 1;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = wmTray;
    d.hIcon = appIcon();
    auto tip = utf16("korvane — home PC mesh");
    if (tip) {
        size_t n = std::min<size_t>(tip->size() + 1, std::size(d.szTip));
        std::copy_n(tip->c_str(), n, d.szTip);
        d.szTip[std::size(d.szTip) - 1] = L'\0';
    }
    return d;
}

void gui::addTray() {
    NOTIFYICONDATAW d = trayData();
    auto [ok, err] = pShellNotifyIcon.withError(NIM_ADD, &d);
    if (ok)
        s->logf("tray icon added (right-click it for Open / Connect / Exit)");
    else
        s->logf("WARNING: tray icon could not be added: " + systemErrorText(err));
}

void gui::removeTray() {
    NOTIFYICONDATAW d = trayData();
    pShellNotifyIcon(NIM_DELETE, &d);
}

void gui::show() {
    HWND w = hwnd.load();
    pShowWindow(w, SW_RESTORE);
    pSetForeground(w);
}

void gui::trayMenu() {
    HWND w = hwnd.load();
    HMENU menu = pCreatePopupMenu();
    stateView v = s->snapshot(viewHistory);
    for (const menuItem& item : trayMenuItems(v.counters, v.providerRunning, v.cfg.Provider != nullptr)) {
        auto text = utf16(item.text);
        pAppendMenu(menu, item.flags, item.id, cstr(text));
    }
    pSetForeground(w);
    POINT pt{};
    pGetCursorPos(&pt);
    auto [result, err] = pTrackPopupMenu.withError(menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, w, nullptr);
    s->logf("tray menu: handle=" + std::to_string(reinterpret_cast<uintptr_t>(menu)) + " at " +
            std::to_string(pt.x) + "," + std::to_string(pt.y) + " result=" +
            std::to_string(static_cast<unsigned>(result)) + " err=" + systemErrorText(err));
    // A menu is built for every opening; without this each right click would keep one.
    pDestroyMenu(menu);
    pPostMessage(w, WM_NULL, 0, 0);
}

}  // namespace korvane
