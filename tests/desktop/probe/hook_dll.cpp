// korvane-probe-hook.dll: loaded by Windows (or Wine) into the process of a window, through a
// WH_CALLWNDPROC hook that the probe sets on the window's thread. A menu handle is only valid
// inside the process that made it (under Wine GetMenuItemInfoW fails with
// ERROR_INVALID_MENU_HANDLE from anywhere else), and so is a control's font, so menu items and
// text extents are read here and written to a file mapping that the probe named after its
// process id.
#include <windows.h>

#include "hook_shared.h"

namespace {

struct Writer {
    wchar_t* at;
    wchar_t* end;
    void put(const wchar_t* s) {
        while (*s && at < end) *at++ = *s++;
    }
};

// Opens the probe's mapping, lets `fill` write the answer after the flag, and sets the flag
// to what fill returns ('+' for an answer, '!' for an error text).
template <typename Fill>
void answer(DWORD probe_pid, Fill fill) {
    wchar_t name[64];
    wsprintfW(name, L"%s%lu", probe::kMappingPrefix, probe_pid);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (!mapping) return;
    auto* view = static_cast<wchar_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, probe::kMappingBytes));
    if (view) {
        Writer w{view + 1, view + probe::kMappingBytes / sizeof(wchar_t) - 1};
        const wchar_t flag = fill(w);
        // The first character is a flag: the probe knows the hook ran even for an empty answer.
        *w.at = L'\0';
        view[0] = flag;
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

wchar_t write_menu(HWND menu_window, Writer& w) {
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 511;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        RECT r{};
        GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &r);
        bool separator = (info.fType & MFT_SEPARATOR) != 0;
        wchar_t line[96];
        wsprintfW(line, L"%d\t%d\t%u\t%ld %ld %ld %ld\t", (info.fState & MFS_CHECKED) ? 1 : 0,
                  (info.fState & MFS_DISABLED) ? 0 : 1, info.wID, r.left, r.top, r.right, r.bottom);
        w.put(line);
        w.put(separator ? L"-" : text);
        w.put(L"\n");
    }
    return count < 0 ? L'!' : L'+';
}

// The extent of a control's text in its own font, laid out as the control draws it: word
// wrapped at the control's width for a plain label, on one line for a label that ends in an
// ellipsis and for a button. Answers "needW needH haveW haveH fontHeight" in pixels.
wchar_t write_text_extent(HWND control, Writer& w) {
    wchar_t cls[32] = {};
    GetClassNameW(control, cls, 32);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool label = lstrcmpiW(cls, L"STATIC") == 0;
    const bool wraps = label && (style & SS_TYPEMASK) == SS_LEFT && !(style & SS_ELLIPSISMASK);
    RECT have{};
    GetClientRect(control, &have);
    const int length = GetWindowTextLengthW(control);
    auto* text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(wchar_t)));
    if (!text) {
        w.put(L"out of memory");
        return L'!';
    }
    GetWindowTextW(control, text, length + 1);
    HDC dc = GetDC(control);
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT need{0, 0, wraps ? have.right : 0, 0};
    UINT flags = DT_CALCRECT | DT_EXPANDTABS | (wraps ? DT_WORDBREAK : DT_SINGLELINE);
    if (label && (style & SS_NOPREFIX)) flags |= DT_NOPREFIX;
    DrawTextW(dc, text, -1, &need, flags);
    if (old) SelectObject(dc, old);
    ReleaseDC(control, dc);
    HeapFree(GetProcessHeap(), 0, text);
    wchar_t line[96];
    wsprintfW(line, L"%ld %ld %ld %ld %ld", need.right - need.left, need.bottom - need.top, have.right, have.bottom,
              metrics.tmHeight);
    w.put(line);
    return L'+';
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK korvane_probe_hook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        auto* call = reinterpret_cast<const CWPSTRUCT*>(lp);
        const auto probe_pid = static_cast<DWORD>(call->wParam);
        if (call->message < 0xC000) {
        } else if (call->message == RegisterWindowMessageW(probe::kReadMenuMessage)) {
            answer(probe_pid, [&](Writer& w) { return write_menu(call->hwnd, w); });
        } else if (call->message == RegisterWindowMessageW(probe::kMeasureTextMessage)) {
            answer(probe_pid, [&](Writer& w) { return write_text_extent(call->hwnd, w); });
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
