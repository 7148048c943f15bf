// The popup menu that is open right now (a top-level window of class "#32768").
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace probe {

struct MenuItem {
    bool checked;
    bool enabled;
    unsigned id;
    RECT rect;          // screen coordinates
    std::wstring text;  // "-" for a separator
};

// The visible popup menu, waiting up to timeout_ms for one to open; the probe fails without one.
HWND open_menu_or_fail(unsigned timeout_ms);

// The menu's items, read inside the process that shows it through korvane-probe-hook.dll.
std::vector<MenuItem> menu_items(HWND menu_window);

}  // namespace probe
