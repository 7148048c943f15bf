// Start-up of the desktop face, the message loop, and the small operations on
// controls shared by both windows.
#include "desktop/gui_windows.hpp"

#include <vector>

#include "base/log.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane {

using namespace win32;

gui* g = nullptr;

const wchar_t* const compactClassName = L"KorvaneCompactWindow";
const wchar_t* const detailsClassName = L"KorvaneDetailsWindow";
const wchar_t* const staticClass = L"STATIC";
const wchar_t* const buttonClass = L"BUTTON";
const wchar_t* const editClass = L"EDIT";
const wchar_t* const comboClass = L"COMBOBOX";
const wchar_t* const listClass = L"LISTBOX";

static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW layout");
static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW in its full layout");

namespace {

HICON cachedAppIcon = nullptr;

[[noreturn]] void fatal(const std::string& what, DWORD err) {
    processLog(what + ": " + systemErrorText(err));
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
    auto [atom, err] = pRegisterClassEx.withError(&wc);
    if (atom == 0) fatal("RegisterClassEx", err);
}

}  // namespace

std::string systemErrorText(DWORD err) { return platform::windowsErrorText(err); }

std::optional<std::wstring> utf16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return platform::widen(text);
}

intptr_t sendMsg(HWND w, UINT msg, WPARAM a, LPARAM b) { return static_cast<intptr_t>(pSendMessage(w, msg, a, b)); }

intptr_t sendMsgStr(HWND w, UINT msg, std::string_view text) {
    auto s = utf16(text);
    return sendMsg(w, msg, 0, reinterpret_cast<LPARAM>(cstr(s)));
}

void setText(HWND w, std::string_view text) {
    if (!w) return;
    auto s = utf16(text);
    pSetWindowText(w, cstr(s));
}

std::string getText(HWND w) {
    int n = pGetWindowTextLen(w);
    if (n <= 0) return {};
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 2, L'\0');
    pGetWindowText(w, buf.data(), n + 2);
    return platform::narrow(std::wstring_view(buf.data()));
}

std::string comboText(HWND combo) {
    intptr_t idx = sendMsg(combo, CB_GETCURSEL);
    if (idx == CB_ERR) return {};
    wchar_t buf[128] = {};
    sendMsg(combo, CB_GETLBTEXT, static_cast<WPARAM>(idx), reinterpret_cast<LPARAM>(buf));
    buf[127] = L'\0';
    return platform::narrow(std::wstring_view(buf));
}

void comboAdd(HWND combo, std::string_view item) { sendMsgStr(combo, CB_ADDSTRING, item); }

void enable(HWND w, bool on) { pEnableWindow(w, on ? TRUE : FALSE); }

bool checked(HWND box) { return sendMsg(box, BM_GETCHECK) == BST_CHECKED; }

HICON appIcon() {
    if (cachedAppIcon) return cachedAppIcon;
    HMODULE self = pGetModuleHandle(nullptr);
    for (int id : {111, 1}) {
        if (HICON h = pLoadIcon(self, MAKEINTRESOURCEW(id))) return cachedAppIcon = h;
    }
    return cachedAppIcon = pLoadIcon(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */);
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

HWND makeChild(HWND parent, std::map<int, HWND>& into, const wchar_t* cls, std::string_view text, DWORD style,
               int x, int y, int w, int h, int id, HFONT font) {
    if (cls == buttonClass && (style & 0xF) != BS_AUTOCHECKBOX) style |= BS_OWNERDRAW;
    style |= WS_CHILD | WS_VISIBLE;
    auto t = utf16(text);
    HWND c = pCreateWindowEx(0, cls, cstr(t), style, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    applyDarkControl(c);
    sendMsg(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
    into[id] = c;
    return c;
}

int runGUI(std::shared_ptr<state> st) {
    // This thread is the window thread for the rest of the run.
    g = new gui();
    g->s = st;
    st->setChangeHook([] {
        if (HWND w = g->hwnd.load()) pPostMessage(w, wmRefresh, 0, 0);
    });

    HINSTANCE inst = pGetModuleHandle(nullptr);
    HICON icon = appIcon();
    registerClass(inst, detailsClassName, detailsWndProc, icon);
    registerClass(inst, compactClassName, compactWndProc, icon);

    auto title = utf16("korvane");
    auto [w, err] = pCreateWindowEx.withError(0, compactClassName, cstr(title), 0x00CA0000, 140, 120, 300, 400,
                                              nullptr, nullptr, inst, nullptr);
    if (!w) fatal("CreateWindowEx", err);
    g->hwnd = w;
    applyDarkWindow(w);
    pShowWindow(w, SW_SHOW);

    MSG m;
    for (;;) {
        BOOL r = pGetMessage(&m, nullptr, 0, 0);
        if (r == 0 || r == -1) break;
        pTranslateMessage(&m);
        pDispatchMessage(&m);
    }
    return 0;
}

}  // namespace korvane
