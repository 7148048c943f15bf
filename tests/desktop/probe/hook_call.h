// Runs one of korvane-probe-hook.dll's readers inside the process of a window.
#pragma once

#include <windows.h>

#include <string>

namespace probe {

// Sends the registered message `message` to `window` with a WH_CALLWNDPROC hook on its
// thread; the hook writes its answer into a mapping named after this process. The answer,
// without the flag character that says the hook ran; the probe fails if it did not, or if
// the hook flagged an error ('!').
std::wstring hook_call(HWND window, const wchar_t* message, const char* what);

}  // namespace probe
