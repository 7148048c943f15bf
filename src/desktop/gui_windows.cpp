// Start-up of the desktop face, its top-level windows and the message loop.
#include "desktop/gui_windows.hpp"

#include "base/log.hpp"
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

std::pair<HWND, DWORD> openTopWindow(const wchar_t* className, std::string_view title, DWORD style, place at) {
    auto text = utf16(title);
    auto [w, err] = pCreateWindowExW.withError(0, className, cstr(text), style, at.x, at.y, at.width, at.height,
                                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!w) return {nullptr, err};
    applyDarkWindow(w);
    pShowWindow(w, SW_SHOW);
    return {w, 0};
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
                                  {.x = 140, .y = 120, .width = 300, .height = 430});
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
