// Start-up of the desktop face: its windows and the tray made once, and the message loop.
#include "desktop/gui_windows.hpp"

#include "desktop/compact_window_windows.hpp"
#include "desktop/details_window_windows.hpp"
#include "desktop/top_window_windows.hpp"
#include "desktop/tray_windows.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

namespace {

// Everything of the face, each window handed what it shares with the others.
struct desktopFace {
    explicit desktopFace(std::shared_ptr<state> st) : ctx{std::move(st)} {}

    desktopContext ctx;
    detailsWindow details{ctx};
    trayIcon tray{ctx, details};
    compactWindow compact{ctx, details, tray};
};

}  // namespace

int runGUI(std::shared_ptr<state> st, bool hidden) {
    // This thread is the window thread for the rest of the run. The face is
    // never freed: the state's change hook and the background tasks reach it
    // until the process ends.
    auto* face = new desktopFace(st);
    st->setChangeHook([face] { face->compact.postRefresh(); });

    registerWindowClass(detailsClassName, ownedWindowProc<detailsWindow>, face->ctx.look);
    registerWindowClass(compactClassName, ownedWindowProc<compactWindow>, face->ctx.look);
    face->compact.open(hidden);

    MSG m;
    for (;;) {
        BOOL r = pGetMessageW(&m, nullptr, 0, 0);
        if (r == 0 || r == -1) break;
        pTranslateMessage(&m);
        pDispatchMessageW(&m);
    }
    return 0;
}

}  // namespace korvane
