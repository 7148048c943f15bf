#include "menu.h"

#include <cwchar>

#include "menu_shared.h"
#include "util.h"
#include "window.h"

namespace probe {

namespace {

BOOL CALLBACK match_menu(HWND hwnd, LPARAM lp) {
    if (class_of(hwnd) == L"#32768" && IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND*>(lp) = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND visible_menu() {
    HWND found = nullptr;
    EnumWindows(match_menu, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring beside_probe(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

MenuItem parse_item(const std::wstring& line) {
    MenuItem item{};
    long l = 0, t = 0, r = 0, b = 0;
    int checked = 0, enabled = 0, consumed = 0;
    if (std::swscanf(line.c_str(), L"%d\t%d\t%u\t%ld %ld %ld %ld\t%n", &checked, &enabled, &item.id, &l, &t, &r, &b,
                     &consumed) < 7 ||
        consumed == 0)
        fail("unexpected line from the menu hook: " + narrow(line));
    item.checked = checked != 0;
    item.enabled = enabled != 0;
    item.rect = {l, t, r, b};
    item.text = line.substr(static_cast<size_t>(consumed));
    return item;
}

}  // namespace

HWND open_menu_or_fail(unsigned timeout_ms) {
    HWND menu = nullptr;
    poll(timeout_ms, [&] { return (menu = visible_menu()) != nullptr; });
    if (!menu) fail("no popup menu is open (waited " + std::to_string(timeout_ms) + " ms)");
    return menu;
}

std::vector<MenuItem> menu_items(HWND menu_window) {
    std::wstring dll_path = beside_probe(kHookDll);
    HMODULE dll = LoadLibraryW(dll_path.c_str());
    if (!dll) fail("cannot load " + narrow(dll_path) + ": the menu can only be read from inside its process");
    auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, kHookProc)));
    if (!proc) fail(narrow(dll_path) + " lacks " + kHookProc);

    std::wstring name = kMenuMappingPrefix + std::to_wstring(GetCurrentProcessId());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMenuMappingBytes,
                                        name.c_str());
    if (!mapping) fail("cannot create the file mapping for the menu hook");
    auto* view = static_cast<const wchar_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kMenuMappingBytes));
    if (!view) fail("cannot map the file mapping for the menu hook");

    DWORD thread = GetWindowThreadProcessId(menu_window, nullptr);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, dll, thread);
    if (!hook) fail("SetWindowsHookEx on the menu's thread failed (error " + std::to_string(GetLastError()) + ")");
    send(menu_window, RegisterWindowMessageW(kReadMenuMessage), GetCurrentProcessId(), 0);
    UnhookWindowsHookEx(hook);

    if (view[0] == L'\0') fail("the menu hook did not run in the menu's process");
    if (view[0] == L'!') fail("the menu hook found no menu behind the popup window");
    std::vector<MenuItem> items;
    std::wstring all(view + 1);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(L'\n', at);
        if (end == std::wstring::npos) end = all.size();
        items.push_back(parse_item(all.substr(at, end - at)));
        at = end + 1;
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return items;
}

}  // namespace probe
