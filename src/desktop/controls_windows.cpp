/*
 * Wraps the Win32 calls the windows make on their child controls, so that callers work with UTF-8
 * text, indices and flags instead of messages. Text going in passes through utf16 and cstr, text
 * coming out through platform::narrow. The text, selection and check mark live in the controls;
 * nothing is kept here between calls.
 */
#include "desktop/controls_windows.hpp"

#include <vector>

#include "desktop/dark_theme_windows.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane {

using namespace win32;

// The control has no size until a layout places it. Its id travels in the menu argument, which for
// a child window is the identifier that drawButton later reads as CtlID.
HWND createControl(windowControls& into, const controlKind& kind, const controlArgs& args) {
    auto text = utf16(args.text);
    HWND c = pCreateWindowExW(0, kind.className, cstr(text), WS_CHILD | WS_VISIBLE | kind.style | args.style, 0, 0, 0,
                              0, args.parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(args.id)), nullptr,
                              nullptr);
    applyDarkControl(c);
    into.file(args.id, c);
    return c;
}

std::optional<std::wstring> utf16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return platform::widen(text);
}

intptr_t sendMsg(HWND w, UINT msg, WPARAM a, LPARAM b) { return static_cast<intptr_t>(pSendMessageW(w, msg, a, b)); }

intptr_t sendMsgStr(HWND w, UINT msg, std::string_view text) {
    auto s = utf16(text);
    return sendMsg(w, msg, 0, reinterpret_cast<LPARAM>(cstr(s)));
}

void setText(HWND w, std::string_view text) {
    if (!w) return;
    auto s = utf16(text);
    pSetWindowTextW(w, cstr(s));
}

std::string getText(HWND w) {
    int n = pGetWindowTextLengthW(w);
    if (n <= 0) return {};
    // For n = 5 the buffer has 7 places: 6 characters at most and the NUL. The reported length may
    // exceed the real text, so the result ends at the first NUL.
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 2, L'\0');
    pGetWindowTextW(w, buf.data(), n + 2);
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

std::optional<size_t> selectedItem(HWND control, UINT getCurSel, size_t count) {
    const intptr_t idx = sendMsg(control, getCurSel);
    // "No selection" is -1 for both kinds of list. The upper bound protects callers that index a
    // vector with the result: with count 3, index 3 gives nothing.
    if (idx < 0 || static_cast<size_t>(idx) >= count) return std::nullopt;
    return static_cast<size_t>(idx);
}

void scrollToEnd(HWND edit) {
    const intptr_t end = sendMsg(edit, WM_GETTEXTLENGTH);
    sendMsg(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
    sendMsg(edit, EM_SCROLLCARET);
}

void enable(HWND w, bool on) { pEnableWindow(w, on ? TRUE : FALSE); }

bool checked(HWND box) { return sendMsg(box, BM_GETCHECK) == BST_CHECKED; }

void setChecked(HWND box, bool on) {
    // Only a change is sent: a check box being clicked keeps its new state.
    if (checked(box) != on) sendMsg(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED);
}

}  // namespace korvane
