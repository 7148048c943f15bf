// The compact window's messages and commands, its controls, and the provider switch.
#include "desktop/compact_window_windows.hpp"

#include "desktop/compact_layout.hpp"
#include "desktop/details_layout.hpp"
#include "desktop/details_window_windows.hpp"
#include "desktop/tray_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

const wchar_t* const compactClassName = L"KorvaneCompactWindow";

compactWindow::compactWindow(desktopContext& ctx, detailsWindow& details, trayIcon& tray)
    : ctx_(ctx), details_(details), tray_(tray) {}

// WM_CREATE is handled before the creating call returns, so the controls, tray icon and timer
// exist by the time `hidden` is looked at.
void compactWindow::open(bool hidden) {
    auto [w, err] = openTopWindow(compactClassName, "korvane", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  compactClientUnits, {140, 120}, this);
    if (!w) fatalWindowError("CreateWindowEx", err);
    hwnd_ = w;
    // Started with the system: the tray icon alone until the user opens it.
    if (hidden) pShowWindow(w, SW_HIDE);
}

// Posted rather than sent, so the calling thread does not wait for the window. Before the window
// exists the handle is null and the request is dropped; WM_CREATE refreshes anyway.
void compactWindow::postRefresh() {
    if (HWND w = hwnd_.load()) pPostMessageW(w, wmRefresh, 0, 0);
}

LRESULT compactWindow::handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        // The scale comes first because build lays the controls out with it, and the tray icon is
        // added before the first refresh, which may already have news to tell.
        scale_ = createdScale(lp);
        build(w);
        tray_.add(w);
        pSetTimer(w, refreshTimer, refreshPeriodMs, nullptr);
        refreshAll();
        return 0;
    case WM_DESTROY:
        tray_.remove();
        pKillTimer(w, refreshTimer);
        // Puts WM_QUIT in the queue, which ends this thread's message loop.
        pPostQuitMessage(0);
        return 0;
    case WM_DPICHANGED:
        // The new scale must be stored before layOut, which reads it.
        scale_ = scaleForNewDpi(scale_, wp);
        moveToSuggested(w, lp);
        layOut();
        return 0;
    case WM_CONTEXTMENU: tray_.showMenu(); return 0;
    case WM_COMMAND: commands().dispatch(*this, static_cast<controlId>(LOWORD(wp)), HIWORD(wp)); return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam itself, so they are masked off before the
        // comparison. Minimising hides the window instead, leaving the tray icon as the way back.
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            pShowWindow(w, SW_HIDE);
            return 0;
        }
        break;
    case WM_TIMER: refreshAll(); return 0;
    case wmTray:
        // For the tray icon's message, lParam holds the mouse or keyboard event.
        switch (lp) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case NIN_SELECT:
        case NIN_KEYSELECT: show(); break;
        case NIN_BALLOONUSERCLICK: tray_.openAtNews(); break;
        case WM_RBUTTONUP: tray_.showMenu(); break;
        default: break;
        }
        return 0;
    case wmRefresh:
        // Answers are taken over before the refresh. The timer's tick skips this step, so whoever
        // leaves an answer has to post wmRefresh.
        details_.takeAnswers();
        refreshAll();
        return 0;
    default:
        // An empty result means the shared handling did not want the message, which then goes on
        // to the default.
        if (auto handled = sharedWindowMessage(ctx_, w, msg, wp, lp)) return *handled;
        break;
    }
    return defaultHandling(w, msg, wp, lp);
}

// The tray menu's items come here too, posted by the tray.
const commandTable<compactWindow>& compactWindow::commands() {
    using id = controlId;
    using self = compactWindow;
    // Built once, at the first command; a duplicate id would end the program there. No entry names
    // a notification, so each runs on any code its control sends.
    static const commandTable<compactWindow> table{
        {id::trayOpen, [](self& c) { c.show(); }},
        {id::trayToggle, [](self& c) { c.toggleProvider(); }},
        {id::connect, [](self& c) { c.toggleProvider(); }},
        {id::trayExit, [](self& c) { c.exit(); }},
        {id::openDetails, [](self& c) { c.details_.open(); }},
    };
    return table;
}

void compactWindow::build(HWND w) {
    // Stored already here, during WM_CREATE, because the refresh that follows build does nothing
    // while the handle is null.
    hwnd_ = w;
    auto add = [&](const controlKind& kind, controlArgs a) {
        a.parent = w;
        return createControl(controls_, kind, a);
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
    layOut();
}

// Runs at creation and after each DPI change. Fonts and icon are set anew as well as the places,
// since their sizes depend on the DPI too.
void compactWindow::layOut() {
    const int dpi = scale_.layoutDpi;
    const auto placed = layoutCompact(dpi);
    ctx_.look.applyFonts(controls_, placed, dpi);
    // The image is 32 units in a control of 36, where SS_CENTERIMAGE centres it.
    const int iconPx = scaledPx(32, dpi);
    sendMsg(controls_[controlId::icon], STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(ctx_.look.iconSized(iconPx)));
    for (const auto& [id, p] : placed) pMoveWindow(controls_[id], p.x, p.y, p.width, p.height, TRUE);
}

void compactWindow::refresh() {
    if (!hwnd_.load()) return;
    // One snapshot feeds both the labels and the tray news, so the two tell of the same moment.
    const stateView in = ctx_.s->snapshot(compactViewParts);
    compactTexts t = compactView(in);
    tray_.tellNews(in);
    setText(controls_[controlId::compactStatus], t.status);
    setText(controls_[controlId::meshAgents], t.meshAgents);
    setText(controls_[controlId::homePresence], t.home);
    setText(controls_[controlId::approvalsWaiting], t.approvals);
    setText(controls_[controlId::counters], t.counters);
    setText(controls_[controlId::lastRequest], t.last);
    setText(controls_[controlId::connect], t.connect);
    enable(controls_[controlId::connect], t.connectEnabled);
}

void compactWindow::refreshAll() {
    refresh();
    details_.refresh();
}

// Decides by a fresh snapshot, not by the button's label, which may be up to one refresh old. A
// failed start goes to the log, and without a provider configuration the details window opens for
// enrolment.
void compactWindow::toggleProvider() {
    stateView v = ctx_.s->snapshot();
    switch (toggleActionFor(v.providerRunning, v.cfg.Provider != nullptr)) {
    case toggleAction::stop: ctx_.s->stopProvider(); break;
    case toggleAction::start:
        if (auto st = ctx_.s->startProvider(false); !st) ctx_.s->logf("connect: " + st.error().message());
        break;
    case toggleAction::enrolFirst:
        ctx_.s->logf(enrolFirstHint);
        details_.open();
        break;
    }
}

void compactWindow::show() {
    HWND w = hwnd_.load();
    // SW_RESTORE shows a hidden window as well as a minimised one.
    pShowWindow(w, SW_RESTORE);
    pSetForegroundWindow(w);
}

void compactWindow::exit() {
    // Set before the post, so that the flag already stands when WM_CLOSE is handled.
    ctx_.exiting = true;
    pPostMessageW(hwnd_.load(), WM_CLOSE, 0, 0);
}

}  // namespace korvane
