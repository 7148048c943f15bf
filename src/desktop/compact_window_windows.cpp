// The compact main window: status at a glance, the connect button, the way to
// the details window; it owns the tray icon and the refresh timer.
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
        switch (static_cast<controlId>(LOWORD(wp))) {
        case controlId::trayOpen: g->show(); break;
        case controlId::trayToggle:
        case controlId::connect: g->toggleProvider(); break;
        case controlId::trayExit:
            g->exiting = true;
            pPostMessageW(w, WM_CLOSE, 0, 0);
            break;
        case controlId::openDetails: g->openDetailsWindow(); break;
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
        // The newest text is the one to show; older ones were superseded.
        for (auto answer = g->answerMu.tryPop(); answer; answer = g->answerMu.tryPop()) g->showAnswer(std::move(*answer));
        g->refreshAll();
        return 0;
    default:
        if (auto handled = sharedWindowMessage(w, msg, wp, lp)) return *handled;
        break;
    }
    return pDefWindowProcW(w, msg, wp, lp);
}

void gui::buildCompact(HWND w) {
    hwnd = w;
    auto add = [&](const controlKind& kind, controlArgs a) {
        a.parent = w;
        return createControl(compact, kind, a);
    };
    HWND icon = add(labelKind, {.id = controlId::icon, .style = SS_ICON, .at = {16, 14, 36, 36}});
    sendMsg(icon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(appIcon()));
    add(labelKind, {.id = controlId::title, .text = "korvane", .at = {60, 16, 200, 30}, .font = titleFont()});
    add(labelKind, {.text = "your home PC's agents, anywhere", .at = {60, 44, 220, 18}});
    // Both halves rarely fit the narrow window: cut the line with an ellipsis
    // rather than wrap it under the mesh line below.
    add(labelKind, {.id = controlId::compactStatus, .style = SS_ENDELLIPSIS, .at = {16, 74, 252, 22}});
    add(labelKind, {.id = controlId::meshAgents, .at = {16, 96, 252, 36}});
    add(labelKind, {.id = controlId::homePresence, .style = SS_ENDELLIPSIS, .at = {16, 134, 252, 20}});
    add(labelKind, {.id = controlId::counters, .at = {16, 160, 252, 104}});
    add(labelKind, {.id = controlId::lastRequest, .at = {16, 270, 252, 44}});
    add(buttonKind, {.id = controlId::connect, .text = "Connect", .at = {16, 314, 252, 34}});
    add(buttonKind, {.id = controlId::openDetails, .text = "Details…", .at = {16, 354, 252, 30}});
}

void gui::refreshCompact() {
    if (!hwnd.load()) return;
    compactTexts t = compactView(readView(*s, false), s->detection());
    setText(compact[controlId::compactStatus], t.status);
    setText(compact[controlId::meshAgents], t.meshAgents);
    setText(compact[controlId::homePresence], t.home);
    setText(compact[controlId::counters], t.counters);
    setText(compact[controlId::lastRequest], t.last);
    setText(compact[controlId::connect], t.connect);
    enable(compact[controlId::connect], t.connectEnabled);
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
        pSetForegroundWindow(detailsHwnd);
        return;
    }
    // Room for a client area of the smallest laid-out size under a caption and frame.
    openTopWindow(detailsClassName, "korvane — details", WS_OVERLAPPEDWINDOW,
                  {.x = 160, .y = 30, .width = detailsMinClientWidth + 16, .height = detailsMinClientHeight + 40});
}

}  // namespace korvane
