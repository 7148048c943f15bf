// korvane-probe-hook.dll: loaded by Windows (or Wine) into the process that shows a popup
// menu, through a WH_CALLWNDPROC hook that the probe sets on the menu's thread. A menu handle
// is only valid inside the process that made it (under Wine GetMenuItemInfoW fails with
// ERROR_INVALID_MENU_HANDLE from anywhere else), so the items are read here and written to a
// file mapping that the probe named after its process id.
#include <windows.h>

#include "menu_shared.h"

namespace {

struct Writer {
    wchar_t* at;
    wchar_t* end;
    void put(const wchar_t* s) {
        while (*s && at < end) *at++ = *s++;
    }
};

void write_menu(HWND menu_window, DWORD probe_pid) {
    wchar_t name[64];
    wsprintfW(name, L"%s%lu", probe::kMenuMappingPrefix, probe_pid);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (!mapping) return;
    auto* view = static_cast<wchar_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, probe::kMenuMappingBytes));
    if (view) {
        Writer w{view + 1, view + probe::kMenuMappingBytes / sizeof(wchar_t) - 1};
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
        // The first character is a flag: the probe knows the hook ran even for an empty menu.
        *w.at = L'\0';
        view[0] = count < 0 ? L'!' : L'+';
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK korvane_probe_menu_hook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        auto* call = reinterpret_cast<const CWPSTRUCT*>(lp);
        if (call->message >= 0xC000 && call->message == RegisterWindowMessageW(probe::kReadMenuMessage))
            write_menu(call->hwnd, static_cast<DWORD>(call->wParam));
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
