// What the probe and its hook DLL agree on to read things that only make sense inside the
// process that owns a window (a popup menu's items, a control's font), and pass them back.
#pragma once

namespace probe {

// Registered messages the hook answers; wParam is the probe's process id.
inline constexpr const wchar_t* kReadMenuMessage = L"korvane-probe-read-menu";
inline constexpr const wchar_t* kMeasureTextMessage = L"korvane-probe-measure-text";
inline constexpr const wchar_t* kMappingPrefix = L"Local\\korvane-probe-hook-";
inline constexpr unsigned kMappingBytes = 64 * 1024;
inline constexpr const char* kHookProc = "korvane_probe_hook";
inline constexpr const wchar_t* kHookDll = L"korvane-probe-hook.dll";

}  // namespace probe
