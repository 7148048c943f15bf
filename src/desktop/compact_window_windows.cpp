// The compact main window: status at a glance, the connect button, the way to
// the details window; it owns the tray icon and the refresh timer.
#include <mutex>

#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

LRESULT CALLBACK compactWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        g->buildCompact(w);
        g->addTray();
        pSetTimer(w, refreshTimer, refreshPeriodMs, nullptr);
        g->refreshAll();
        return 0;
    case WM_DESTROY:
        g->removeTray();
        pKillTimer(w, refreshTimer);
        pPostQuitMessage(0);
        return 0;
    case WM_CONTEXTMENU:
        g->trayMenu();
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case cmdOpen: g->show(); break;
        case cmdToggle:
        case idConnect: g->toggleProvider(); break;
        case cmdExit:
            g->exiting = true;
            pPostMessage(w, WM_CLOSE, 0, 0);
            break;
        case idDetails: g->openDetailsWindow(); break;
        default: break;
        }
        return 0;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            pShowWindow(w, SW_HIDE);
            return 0;
        }
        break;
    case WM_TIMER:
        g->refreshAll();
        return 0;
    case wmTray:
        switch (lp) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case NIN_SELECT:
        case NIN_KEYSELECT: g->show(); break;
        case WM_RBUTTONUP: g->trayMenu(); break;
        default: break;
        }
        return 0;
    case wmRefresh:
        if (auto answer = g->answerMu.tryPop(); answer && g->detailsHwnd) {
            setText(g->ctrl[idAnswer], withCRLF(*answer));
        }
        g->refreshAll();
        return 0;
    default:
        if (auto handled = sharedWindowMessage(w, msg, wp, lp)) return *handled;
        break;
    }
    return pDefWindowProc(w, msg, wp, lp);
}

void gui::buildCompact(HWND w) {
    hwnd = w;
    HFONT app = appFont();
    auto add = [&](const wchar_t* cls, const char* text, DWORD style, int x, int y, int cx, int cy, int id,
                   HFONT font) { return makeChild(w, compact, cls, text, style, x, y, cx, cy, id, font); };
    HWND icon = add(staticClass, "", SS_ICON, 16, 14, 36, 36, idIcon, app);
    sendMsg(icon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(appIcon()));
    add(staticClass, "korvane", 0, 60, 16, 200, 30, idTitle, titleFont());
    add(staticClass, "your home PC's agents, anywhere", 0, 60, 44, 220, 18, 0, app);
    // Both halves rarely fit the narrow window: cut the line with an ellipsis
    // rather than wrap it under the mesh line below.
    add(staticClass, "", SS_ENDELLIPSIS, 16, 74, 252, 22, idStatus, app);
    add(staticClass, "", 0, 16, 96, 252, 36, idMeshAgents, app);
    add(staticClass, "", 0, 16, 140, 252, 104, idCounters, app);
    add(staticClass, "", 0, 16, 250, 252, 44, idLast, app);
    add(buttonClass, "Connect", WS_TABSTOP, 16, 284, 252, 34, idConnect, app);
    add(buttonClass, "Details…", WS_TABSTOP, 16, 324, 252, 30, idDetails, app);
}

void gui::refreshCompact() {
    if (!hwnd.load()) return;
    compactTexts t = compactView(readView(*s, false), s->detection());
    setText(compact[idStatus], t.status);
    setText(compact[idMeshAgents], t.meshAgents);
    setText(compact[idCounters], t.counters);
    setText(compact[idLast], t.last);
    setText(compact[idConnect], t.connect);
    enable(compact[idConnect], t.connectEnabled);
}

void gui::refreshAll() {
    refreshCompact();
    if (detailsHwnd) refresh();
}

void gui::toggleProvider() {
    stateView v = s->snapshot();
    switch (toggleActionFor(v.providerRunning, v.cfg.Provider != nullptr)) {
    case toggleAction::stop: s->stopProvider(); break;
    case toggleAction::start:
        if (auto st = s->startProvider(false); !st) s->logf("connect: " + st.error().message());
        break;
    case toggleAction::enrolFirst:
        s->logf(enrolFirstHint);
        openDetailsWindow();
        break;
    }
}

void gui::openDetailsWindow() {
    if (detailsHwnd) {
        pShowWindow(detailsHwnd, SW_RESTORE);
        pSetForeground(detailsHwnd);
        return;
    }
    HINSTANCE inst = pGetModuleHandle(nullptr);
    auto title = utf16("korvane — details");
    HWND w = pCreateWindowEx(0, detailsClassName, cstr(title), 0x00CF0000, 160, 60, 1020, 760, nullptr, nullptr,
                             inst, nullptr);
    if (!w) return;
    detailsHwnd = w;
    applyDarkWindow(w);
    pShowWindow(w, SW_SHOW);
}

}  // namespace korvane
