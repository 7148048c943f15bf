// Start-up of the desktop face, its top-level windows and the message loop.
#include "desktop/gui_windows.hpp"

#include <algorithm>
#include <map>

#include "base/log.hpp"
#include "desktop/compact_layout.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/os_error.hpp"

namespace korvane {

using namespace win32;

gui* g = nullptr;

const wchar_t* const compactClassName = L"KorvaneCompactWindow";
const wchar_t* const detailsClassName = L"KorvaneDetailsWindow";

static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW layout");
static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW in its full layout");

namespace {

// The program's icon in korvane.rc.
constexpr WORD appIconResource = 1;

HICON cachedAppIcon = nullptr;
std::map<int, HICON> sizedIcons;  // window thread only

// The DPI of a monitor: asked of the system where it tells each monitor's
// (Windows 8.1 on), else the one DPI of the whole screen.
int monitorDpi(HMONITOR monitor) {
    UINT x = 0, y = 0;
    if (pGetDpiForMonitor && monitor && SUCCEEDED(pGetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
        return static_cast<int>(x);
    HDC screen = pGetDC(nullptr);
    const int dpi = screen ? pGetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) pReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : baseDpi;
}

// The frame around a client area at dpi: how much wider and taller the window is.
extent frameAt(DWORD style, int dpi) {
    RECT r{0, 0, 0, 0};
    if (pAdjustWindowRectExForDpi) {
        pAdjustWindowRectExForDpi(&r, style, FALSE, 0, static_cast<UINT>(dpi));
    } else {
        // Systems without it draw every frame at the one DPI of the screen.
        pAdjustWindowRectEx(&r, style, FALSE, 0);
    }
    return {r.right - r.left, r.bottom - r.top};
}

[[noreturn]] void fatal(const std::string& what, DWORD err) {
    processLog(what + ": " + platform::windowsErrorText(err));
    ExitProcess(1);
}

void registerClass(HINSTANCE inst, const wchar_t* name, WNDPROC proc, HICON icon) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hbrBackground = darkBrush();
    wc.lpszClassName = name;
    auto [atom, err] = pRegisterClassExW.withError(&wc);
    if (atom == 0) fatal("RegisterClassEx", err);
}

}  // namespace


HICON appIcon() {
    if (cachedAppIcon) return cachedAppIcon;
    if (HICON h = pLoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(appIconResource))) return cachedAppIcon = h;
    return cachedAppIcon = pLoadIconW(nullptr, IDI_APPLICATION);
}

HICON appIconSized(int px) {
    HICON& icon = sizedIcons[px];
    if (!icon)
        icon = static_cast<HICON>(pLoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(appIconResource), IMAGE_ICON,
                                              px, px, LR_DEFAULTCOLOR));
    return icon ? icon : appIcon();
}

std::optional<LRESULT> sharedWindowMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CLOSE:
        if (g->exiting) return std::nullopt;  // default handling destroys the window
        pShowWindow(w, SW_HIDE);
        return 0;
    case WM_DRAWITEM: return drawDarkButton(lp);
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(handleCtlColor(msg, reinterpret_cast<HDC>(wp)));
    default: return std::nullopt;
    }
}

std::pair<HWND, DWORD> openTopWindow(const wchar_t* className, std::string_view title, DWORD style,
                                     extent clientUnits, extent offsetUnits) {
    HMONITOR monitor = pMonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!pGetMonitorInfoW(monitor, &info)) info.rcWork = {0, 0, 1024, 768};
    const RECT work = info.rcWork;
    windowScale scale;
    scale.monitorDpi = monitorDpi(monitor);
    const extent frame = frameAt(style, scale.monitorDpi);
    scale.layoutDpi = fittingDpi(scale.monitorDpi, clientUnits,
                                 {work.right - work.left - frame.width, work.bottom - work.top - frame.height});
    const int width = scaledPx(clientUnits.width, scale.layoutDpi) + frame.width;
    const int height = scaledPx(clientUnits.height, scale.layoutDpi) + frame.height;
    // Moved left and up as far as it takes to end inside the work area, never past its top left.
    const int x = std::max<int>(work.left, std::min<int>(work.left + scaledPx(offsetUnits.width, scale.monitorDpi),
                                                          work.right - width));
    const int y = std::max<int>(work.top, std::min<int>(work.top + scaledPx(offsetUnits.height, scale.monitorDpi),
                                                         work.bottom - height));
    auto text = utf16(title);
    auto [w, err] = pCreateWindowExW.withError(0, className, cstr(text), style, x, y, width, height, nullptr, nullptr,
                                               GetModuleHandleW(nullptr), &scale);
    if (!w) return {nullptr, err};
    applyDarkWindow(w);
    pShowWindow(w, SW_SHOW);
    return {w, 0};
}

windowScale createdScale(LPARAM createLp) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(createLp);
    const auto* scale = cs ? static_cast<const windowScale*>(cs->lpCreateParams) : nullptr;
    return scale ? *scale : windowScale{};
}

windowScale scaleForNewDpi(windowScale old, WPARAM wp) {
    windowScale now;
    now.monitorDpi = LOWORD(wp) > 0 ? LOWORD(wp) : old.monitorDpi;
    now.layoutDpi = std::max(baseDpi, MulDiv(old.layoutDpi, now.monitorDpi, old.monitorDpi));
    return now;
}

void moveToSuggested(HWND w, LPARAM lp) {
    if (const auto* r = reinterpret_cast<const RECT*>(lp))
        pSetWindowPos(w, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                      SWP_NOZORDER | SWP_NOACTIVATE);
}

int runGUI(std::shared_ptr<state> st, bool hidden) {
    // This thread is the window thread for the rest of the run.
    g = new gui();
    g->s = st;
    st->setChangeHook([] {
        if (HWND w = g->hwnd.load()) pPostMessageW(w, wmRefresh, 0, 0);
    });

    HINSTANCE inst = GetModuleHandleW(nullptr);
    HICON icon = appIcon();
    registerClass(inst, detailsClassName, detailsWndProc, icon);
    registerClass(inst, compactClassName, compactWndProc, icon);

    auto [w, err] = openTopWindow(compactClassName, "korvane", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  compactClientUnits, {140, 120});
    if (!w) fatal("CreateWindowEx", err);
    g->hwnd = w;
    // Started with the system: the tray icon alone until the user opens it.
    if (hidden) pShowWindow(w, SW_HIDE);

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
