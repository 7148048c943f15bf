/*
 * Finds the popup menu on the screen and turns its items into structs. The window is looked for by
 * its class until the wait runs out; the items then come from hook_call as one text with a line
 * for each, which is split at the newlines and parsed field by field.
 */
#include "menu.h"

#include <cwchar>

#include "hook_call.h"
#include "hook_shared.h"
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

MenuItem parse_item(const std::wstring& line) {
    MenuItem item{};
    long l = 0, t = 0, r = 0, b = 0;
    int checked = 0, enabled = 0, consumed = 0;
    // The result does not count %n, so 7 is a full match. With id 7 and rectangle 10 20 110 40,
    // "1", "1" and single tabs between, the text begins at offset 19; taking the rest whole keeps
    // a tab inside it.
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
    std::wstring all = hook_call(menu_window, kReadMenuMessage, "the menu");
    std::vector<MenuItem> items;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(L'\n', at);
        if (end == std::wstring::npos) end = all.size();
        items.push_back(parse_item(all.substr(at, end - at)));
        // The last line ends in a newline too, so this lands on the size and adds no empty item.
        at = end + 1;
    }
    return items;
}

}  // namespace probe
