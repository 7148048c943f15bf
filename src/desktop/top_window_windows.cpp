/*
 * Makes the top-level windows at a size that fits the primary monitor and answers the messages
 * they have in common. openTopWindow works out the scale and hands it, with the owner, to
 * CreateWindowEx; while that call runs, adoptOwner ties the owner to the window and createdScale
 * gives the scale to its WM_CREATE. The class must be registered first. After a change of DPI,
 * scaleForNewDpi carries the scale over and moveToSuggested takes the place the system proposes.
 */
#include "desktop/top_window_windows.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/os_error.hpp"

namespace korvane {

using namespace win32;

// The size in a 64-bit build; a build with another layout stops here.
static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW layout");

namespace {

// What CreateWindowEx hands the window in its CREATESTRUCT.
struct createParams {
    windowScale scale;
    void* owner = nullptr;
};

// The result points into openTopWindow's stack and is good only while the window is being created,
// so callers copy what they need.
const createParams* paramsOf(LPARAM createLp) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(createLp);
    return cs ? static_cast<const createParams*>(cs->lpCreateParams) : nullptr;
}

// The DPI of a monitor: asked of the system where it tells each monitor's
// (Windows 8.1 on), else the one DPI of the whole screen.
int monitorDpi(HMONITOR monitor) {
    UINT x = 0, y = 0;
    // A missing function, no monitor or a failed call all lead on to the screen's DPI, and from
    // there to 96.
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

}  // namespace

// Until this has run, ownerOf gives null.
void adoptOwner(HWND w, LPARAM createLp) {
    if (const createParams* params = paramsOf(createLp))
        pSetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(params->owner));
}

void* ownerOf(HWND w) { return reinterpret_cast<void*>(pGetWindowLongPtrW(w, GWLP_USERDATA)); }

LRESULT defaultHandling(HWND w, UINT msg, WPARAM wp, LPARAM lp) { return pDefWindowProcW(w, msg, wp, lp); }

void fatalWindowError(const std::string& what, DWORD err) {
    processLog(what + ": " + platform::windowsErrorText(err));
    ExitProcess(1);
}

void registerWindowClass(const wchar_t* name, WNDPROC proc, theme& look) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = look.icon();
    wc.hIconSm = wc.hIcon;
    wc.hbrBackground = look.background();
    wc.lpszClassName = name;
    auto [atom, err] = pRegisterClassExW.withError(&wc);
    if (atom == 0) fatalWindowError("RegisterClassEx", err);
}

std::optional<LRESULT> sharedWindowMessage(desktopContext& ctx, HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CLOSE:
        if (ctx.exiting) return std::nullopt;  // default handling destroys the window
        pShowWindow(w, SW_HIDE);
        return 0;
    case WM_DRAWITEM: return ctx.look.drawButton(lp);
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(ctx.look.controlColor(msg, reinterpret_cast<HDC>(wp)));
    default: return std::nullopt;
    }
}

std::pair<HWND, DWORD> openTopWindow(const wchar_t* className, std::string_view title, DWORD style, extent clientUnits,
                                     extent offsetUnits, void* owner) {
    HMONITOR monitor = pMonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!pGetMonitorInfoW(monitor, &info)) info.rcWork = {0, 0, 1024, 768};
    const RECT work = info.rcWork;
    createParams params;
    params.owner = owner;
    windowScale& scale = params.scale;
    scale.monitorDpi = monitorDpi(monitor);
    // Measured at the monitor's DPI even where the contents are drawn at less, and taken off the
    // work area before the contents are fitted.
    const extent frame = frameAt(style, scale.monitorDpi);
    // For example, 900 units of height in 1000 pixels of room on a 144 DPI monitor: they would
    // take 1350, so the DPI falls to 106, where they take 994.
    scale.layoutDpi = fittingDpi(scale.monitorDpi, clientUnits,
                                 {work.right - work.left - frame.width, work.bottom - work.top - frame.height});
    const int width = scaledPx(clientUnits.width, scale.layoutDpi) + frame.width;
    const int height = scaledPx(clientUnits.height, scale.layoutDpi) + frame.height;
    // Moved left and up as far as it takes to end inside the work area, never past its top left.
    const int x = std::max<int>(
        work.left, std::min<int>(work.left + scaledPx(offsetUnits.width, scale.monitorDpi), work.right - width));
    // A height of 1100 in a work area from 0 to 1040 gives -60, which is raised to 0: the window
    // runs over the bottom, and its title bar stays in sight.
    const int y = std::max<int>(
        work.top, std::min<int>(work.top + scaledPx(offsetUnits.height, scale.monitorDpi), work.bottom - height));
    auto text = utf16(title);
    auto [w, err] = pCreateWindowExW.withError(0, className, cstr(text), style, x, y, width, height, nullptr, nullptr,
                                               GetModuleHandleW(nullptr), &params);
    // The error goes back to the caller; unlike a failed registration it does not end the process.
    if (!w) return {nullptr, err};
    applyDarkWindow(w);
    pShowWindow(w, SW_SHOW);
    return {w, 0};
}

windowScale createdScale(LPARAM createLp) {
    const createParams* params = paramsOf(createLp);
    return params ? params->scale : windowScale{};
}

windowScale scaleForNewDpi(windowScale old, WPARAM wp) {
    windowScale now;
    now.monitorDpi = LOWORD(wp) > 0 ? LOWORD(wp) : old.monitorDpi;
    // Keeps the reduction made for a small screen: 120 on a 144 DPI monitor becomes 160 at 192. At
    // 96 it would be 80 and is raised to 96.
    now.layoutDpi = std::max(baseDpi, MulDiv(old.layoutDpi, now.monitorDpi, old.monitorDpi));
    return now;
}

// Can send WM_SIZE before it returns, so the new scale must already be stored.
void moveToSuggested(HWND w, LPARAM lp) {
    if (const auto* r = reinterpret_cast<const RECT*>(lp))
        pSetWindowPos(w, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                      SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace korvane
