// Finding another process's windows and talking to them with bounded waits.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace probe {

// How long one message to another process may take before the probe gives up on it.
inline constexpr UINT kSendTimeoutMs = 5000;

// The top-level window of that class (a visible one if there are several), or
// null; "CLASS@PID" takes only windows of that process.
HWND find_top(const std::wstring& cls);
HWND top_or_fail(const std::wstring& cls);

// Every descendant of parent, depth first.
std::vector<HWND> descendants(HWND parent);

// The control with that id anywhere below top, or the probe fails.
HWND control_or_fail(HWND top, int id, const std::wstring& cls);

// SendMessageTimeout that fails the probe when the other side does not answer in time.
LRESULT send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT timeout_ms = kSendTimeoutMs);

// WM_GETTEXT, so that edit controls answer with their current contents.
std::wstring text_of(HWND hwnd);

// Calls done every 50 ms until it returns true or timeout_ms has passed.
bool poll(unsigned timeout_ms, const std::function<bool()>& done);

}  // namespace probe
