// Child controls: the kinds the windows use, the record a control is made
// from, and the small operations the windows do on controls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/control_set.hpp"

namespace korvane {

using windowControls = controlSet<HWND>;

// A window class and the style every control of that kind has.
struct controlKind {
    const wchar_t* className;
    DWORD style;
};

inline constexpr controlKind labelKind{L"STATIC", 0};
// Owner-drawn, so that drawDarkButton paints it in the dark theme.
inline constexpr controlKind buttonKind{L"BUTTON", WS_TABSTOP | BS_OWNERDRAW};
inline constexpr controlKind checkBoxKind{L"BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX};
// Scrolled sideways, so that a pasted bundle or invite longer than the field is taken whole.
inline constexpr controlKind editKind{L"EDIT", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL};
inline constexpr controlKind textAreaKind{L"EDIT", WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL};
inline constexpr controlKind dropDownKind{L"COMBOBOX", WS_TABSTOP | CBS_DROPDOWNLIST};
inline constexpr controlKind listKind{L"LISTBOX", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY};

// One control to make. What is left out: no id (nothing looks the control
// up), no text, no style beyond its kind's. The window's layout gives it its
// place and its font.
struct controlArgs {
    HWND parent = nullptr;
    controlId id = controlId::none;
    std::string_view text;
    DWORD style = 0;
};

// Makes a visible child control in the dark theme and files it in `into` under its id.
HWND createControl(windowControls& into, const controlKind& kind, const controlArgs& args);

// NUL-terminated UTF-16; invalid UTF-8 becomes U+FFFD; a text holding NUL gives none.
std::optional<std::wstring> utf16(std::string_view text);
inline const wchar_t* cstr(const std::optional<std::wstring>& s) { return s ? s->c_str() : nullptr; }

intptr_t sendMsg(HWND w, UINT msg, WPARAM a = 0, LPARAM b = 0);
intptr_t sendMsgStr(HWND w, UINT msg, std::string_view text);
void setText(HWND w, std::string_view text);
std::string getText(HWND w);
std::string comboText(HWND combo);
void comboAdd(HWND combo, std::string_view item);
// The selected item of a list (LB_GETCURSEL) or drop-down (CB_GETCURSEL) that
// lists `count` items; nothing when none is selected.
std::optional<size_t> selectedItem(HWND control, UINT getCurSel, size_t count);
// Puts an edit control's caret at the end of its text and scrolls it into sight.
void scrollToEnd(HWND edit);
void enable(HWND w, bool on);
bool checked(HWND box);
void setChecked(HWND box, bool on);

}  // namespace korvane
