// The notification-area icon and its menu: the way back to a hidden window,
// the provider switch, and the only way to end the program.
#include <algorithm>
#include <vector>

#include "desktop/details_window_windows.hpp"
#include "desktop/tray_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/os_error.hpp"

namespace korvane {

using namespace win32;

namespace {

// Copies as much of `text` as `field` holds, always ending it.
template <size_t n>
void fill(wchar_t (&field)[n], std::string_view text) {
    auto wide = utf16(text);
    if (!wide) return;
    const size_t count = std::min(wide->size(), n - 1);
    std::copy_n(wide->c_str(), count, field);
    field[count] = L'\0';
}

}  // namespace

static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW in its full layout");

trayIcon::trayIcon(desktopContext& ctx, detailsWindow& details) : ctx_(ctx), details_(details) {}

NOTIFYICONDATAW trayIcon::data() {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = owner_;
    d.uID = 1;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = wmTray;
    d.hIcon = ctx_.look.icon();
    fill(d.szTip, "korvane — home PC mesh");
    return d;
}

void trayIcon::add(HWND owner) {
    owner_ = owner;
    NOTIFYICONDATAW d = data();
    auto [ok, err] = pShell_NotifyIconW.withError(NIM_ADD, &d);
    if (ok) ctx_.s->logf("tray icon added (right-click it for Open / Connect / Exit)");
    else ctx_.s->logf("WARNING: tray icon could not be added: " + platform::windowsErrorText(err));
}

void trayIcon::remove() {
    NOTIFYICONDATAW d = data();
    pShell_NotifyIconW(NIM_DELETE, &d);
}

void trayIcon::tellNews(const stateView& in) {
    auto n = news_.update(in.approvals, in.conversations);
    if (!n) return;
    // Someone looking at korvane sees it there.
    HWND front = pGetForegroundWindow();
    if (front && (front == owner_ || front == details_.hwnd())) return;
    showBalloon(*n);
}

void trayIcon::showBalloon(const trayNews& n) {
    NOTIFYICONDATAW d = data();
    d.uFlags = NIF_INFO;
    d.dwInfoFlags = NIIF_INFO;
    fill(d.szInfoTitle, n.title);
    fill(d.szInfo, n.text);
    told_ = n;
    if (auto [ok, err] = pShell_NotifyIconW.withError(NIM_MODIFY, &d); !ok)
        ctx_.s->logf("WARNING: the notification could not be shown: " + platform::windowsErrorText(err));
}

void trayIcon::openAtNews() { details_.openAt(told_.conversation, told_.requestID); }

void trayIcon::showMenu() {
    HWND w = owner_;
    HMENU menu = pCreatePopupMenu();
    stateView v = ctx_.s->snapshot(viewHistory);
    const std::vector<menuItem> items = trayMenuItems(v.counters, v.providerRunning, v.cfg.Provider != nullptr);
    for (const menuItem& item : items) {
        auto text = utf16(item.text);
        pAppendMenuW(menu, item.checked ? MF_CHECKED : MF_STRING, static_cast<UINT_PTR>(item.id), cstr(text));
    }
    pSetForegroundWindow(w);
    POINT pt{};
    pGetCursorPos(&pt);
    // The choice comes back here rather than as a posted command, so that the
    // log can name the item as the user read it.
    auto [chosen, err] = pTrackPopupMenu.withError(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, pt.x, pt.y, 0, w, nullptr);
    // A menu is built for every opening; without this each right click would keep one.
    pDestroyMenu(menu);
    auto item = std::ranges::find(items, static_cast<controlId>(chosen), &menuItem::id);
    if (item != items.end()) {
        ctx_.s->logf("tray menu: " + item->text);
        pPostMessageW(w, WM_COMMAND, static_cast<WPARAM>(item->id), 0);
    } else if (err != 0) {
        ctx_.s->logf("WARNING: tray menu could not be shown: " + platform::windowsErrorText(err));
    }
    pPostMessageW(w, WM_NULL, 0, 0);
}

}  // namespace korvane
