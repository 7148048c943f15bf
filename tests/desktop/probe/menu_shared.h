// What the probe and its hook DLL agree on to pass a popup menu's items between processes.
#pragma once

namespace probe {

inline constexpr const wchar_t* kReadMenuMessage = L"korvane-probe-read-menu";
inline constexpr const wchar_t* kMenuMappingPrefix = L"Local\\korvane-probe-menu-";
inline constexpr unsigned kMenuMappingBytes = 64 * 1024;
inline constexpr const char* kHookProc = "korvane_probe_menu_hook";
inline constexpr const wchar_t* kHookDll = L"korvane-probe-hook.dll";

}  // namespace probe
