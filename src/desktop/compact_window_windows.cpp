// The compact main window: status at a glance, the connect button, the way to
// the details window; it owns the tray icon and the refresh timer.
#include "desktop/compact_layout.hpp"
#include "desktop/details_layout.hpp"
#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

LRESULT CALLBACK compactWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        g->compactScale = createdScale(lp);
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
    case WM_DPICHANGED:
        g->compactScale = scaleForNewDpi(g->compactScale, wp);
        moveToSuggested(w, lp);
        g->layOutCompact();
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
        case NIN_BALLOONUSERCLICK: g->openAtNews(); break;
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
    using enum controlId;
    add(labelKind, {.id = icon, .style = SS_ICON | SS_CENTERIMAGE});
    add(labelKind, {.id = title, .text = "korvane"});
    add(labelKind, {.id = tagline, .text = "your home PC's agents, anywhere"});
    add(labelKind, {.id = compactStatus});
    add(labelKind, {.id = meshAgents});
    // The presence line is one short phrase: cut with an ellipsis rather than wrapped under the next.
    add(labelKind, {.id = homePresence, .style = SS_ENDELLIPSIS});
    add(labelKind, {.id = approvalsWaiting, .style = SS_ENDELLIPSIS});
    add(labelKind, {.id = counters});
    add(labelKind, {.id = lastRequest});
    add(buttonKind, {.id = connect, .text = "Connect"});
    add(buttonKind, {.id = openDetails, .text = "Details…"});
    layOutCompact();
}

void gui::layOutCompact() {
    const int dpi = compactScale.layoutDpi;
    const auto placed = layoutCompact(dpi);
    applyFonts(compact, placed, dpi);
    const int iconPx = scaledPx(32, dpi);
    sendMsg(compact[controlId::icon], STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(appIconSized(iconPx)));
    for (const auto& [id, p] : placed) pMoveWindow(compact[id], p.x, p.y, p.width, p.height, TRUE);
}

void gui::refreshCompact() {
    if (!hwnd.load()) return;
    const stateView in = s->snapshot(compactViewParts);
    compactTexts t = compactView(in);
    tellNews(in);
    setText(compact[controlId::compactStatus], t.status);
    setText(compact[controlId::meshAgents], t.meshAgents);
    setText(compact[controlId::homePresence], t.home);
    setText(compact[controlId::approvalsWaiting], t.approvals);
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
    openTopWindow(detailsClassName, "korvane — details", WS_OVERLAPPEDWINDOW, detailsClientUnits, {60, 0});
}

}  // namespace korvane
