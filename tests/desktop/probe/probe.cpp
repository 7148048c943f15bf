// korvane-probe: reads and drives another process's windows for the desktop tests under Wine.
// Every command prints UTF-8 on stdout and exits 0, or explains on stderr and exits 1.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <commctrl.h>

#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "hook_call.h"
#include "hook_shared.h"
#include "menu.h"
#include "tray.h"
#include "util.h"
#include "window.h"

namespace probe {
namespace {

// Nothing ties this text to kCommands: a command added, renamed or given other arguments there has
// to be changed here by hand. It goes to stdout for help and to stderr when no command is given.
const char kUsage[] = R"(usage: korvane-probe COMMAND ARGS...

CLASS is a top-level window class, or CLASS@PID for that class's window of one
process (pids as `windows` prints them); ID a control id anywhere below it; numbers are
decimal or 0x hex; ms arguments bound every wait (default 10000). Screen coordinates
are "left top right bottom" in the Windows desktop's pixels.

Windows and controls
  wait CLASS [ms]                 until a top-level window of CLASS exists
  gone CLASS [ms]                 until no top-level window of CLASS exists
  visible CLASS [ID]              1 or 0
  enabled CLASS [ID]              1 or 0
  text CLASS [ID]                 the control's text (WM_GETTEXT); without ID the title
  wait-text CLASS ID SUBSTRING [ms]
                                  prints the text once it contains SUBSTRING
  list CLASS ID                   list box or combo box items, one per line
  combo CLASS ID                  the selected item of a combo or list box (empty if none)
  checked CLASS ID                0, 1 or 2 (BM_GETCHECK)
  rect CLASS [ID]                 screen rectangle of the window or control
  client-rect CLASS [ID]          screen rectangle of its client area
  work-area CLASS                 screen rectangle of the work area of the window's monitor
  dpi CLASS                       the window's DPI and its DPI awareness (0 unaware,
                                  1 system, 2 per monitor, -1 unknown)
  text-fit CLASS ID               "needW needH haveW haveH fontHeight": the extent of the
                                  control's text in its font, laid out as the control draws
                                  it (word wrapped for a plain label, else on one line),
                                  against its client size; read inside its process by
                                  korvane-probe-hook.dll
  dump CLASS                      every control: id, class, style, enabled, visible, text
  rects CLASS                     every control: id and screen rectangle
  windows                         every top-level window: handle, class, pid, visible, rect, title

Input (refused on a disabled control, as a user could not do it either)
  set-text CLASS ID TEXT          WM_SETTEXT (an edit control then notifies EN_CHANGE)
  select CLASS ID INDEX           CB_SETCURSEL / LB_SETCURSEL, then the parent gets
                                  CBN_SELCHANGE / LBN_SELCHANGE as after a user's choice
  check CLASS ID 0|1              clicks the check box if its state differs (BN_CLICKED)
  click CLASS ID                  BM_CLICK, waits until the click is handled; works for
                                  owner-drawn buttons and hidden windows
  command CLASS ID                posts WM_COMMAND(ID, BN_CLICKED) to the control's parent,
                                  or WM_COMMAND(ID, 0) to the window when there is no such
                                  control (a menu command); returns at once
  post CLASS MSG WPARAM LPARAM    PostMessage to the top-level window
  activate CLASS                  brings the window to the foreground (for typed keys)
  foreground                      the foreground window's CLASS@PID (empty if none)

Notification area and popup menus
  tray                            screen rectangle of every shown icon, first added first
  tray-rect [INDEX]               the icon added INDEX-th (from 0; default the first);
                                  Wine's task bar does not tell which window owns an icon
  balloon [ms]                    the shown notification balloon (a balloon tooltip of any
                                  process): its screen rectangle, a tab, its text
  menu [ms]                       items of the open popup menu, one per line:
                                  checked<TAB>enabled<TAB>id<TAB>text ("-" = separator);
                                  read inside the menu's process by korvane-probe-hook.dll,
                                  which must lie beside the probe
  menu-rect [ms]                  screen rectangle of the open popup menu
  menu-item-rect INDEX [ms]       screen rectangle of item INDEX (from 0) of that menu
)";

// kUsage spells this number out in its text, so the two have to change together.
constexpr unsigned kDefaultWaitMs = 10000;

using Args = std::vector<std::wstring>;

// The index counts from the first argument after the command's name: for wait-text CLASS ID
// SUBSTRING 500 the 500 is at 3. When the argument is left out, the default applies.
unsigned wait_ms(const Args& a, size_t at) {
    return a.size() > at ? static_cast<unsigned>(number(a[at], "ms")) : kDefaultWaitMs;
}

int id_arg(const std::wstring& s) { return static_cast<int>(number(s, "ID")); }

// For commands whose ID is optional: the class alone means the top-level window itself, a second
// argument a control below it.
HWND target(const Args& a) {
    HWND top = top_or_fail(a[0]);
    return a.size() > 1 ? control_or_fail(top, id_arg(a[1]), a[0]) : top;
}

// Reads a[1] without a check, so it is only for commands whose minimum in kCommands is at least 2.
HWND control(const Args& a) { return control_or_fail(top_or_fail(a[0]), id_arg(a[1]), a[0]); }

// Window class names do not depend on case in Windows, so they are lowered before they are
// compared: "ComboBox" and "COMBOBOX" are the same class.
std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// The whole name has to match, so a ComboBoxEx32 is not taken for a combo box; it would need its
// own case.
bool is_combo(HWND h) { return lower(class_of(h)) == L"combobox"; }
bool is_list(HWND h) { return lower(class_of(h)) == L"listbox"; }

// Climbs from the control through its parents, because disabling a parent shuts off input to its
// children while each child's own flag still says enabled. The message tells which of the two it
// was.
void require_enabled(HWND ctrl, const Args& a) {
    for (HWND h = ctrl; h; h = GetParent(h))
        if (!IsWindowEnabled(h))
            fail("control " + narrow(a[1]) + " of '" + narrow(a[0]) + "' is disabled" +
                 (h == ctrl ? "" : " (a parent is)"));
}

// Setting a selection by message does not make a control notify its parent, so the notification is
// sent here. The low word is the id and the high word the code: id 1012 with CBN_SELCHANGE, which
// is 1, gives 0x103F4. The control's handle goes in lParam.
void notify_parent(HWND ctrl, WORD code) {
    auto wp = MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(ctrl)), code);
    send(GetParent(ctrl), WM_COMMAND, wp, reinterpret_cast<LPARAM>(ctrl));
}

// Combo and list boxes have matching messages with different numbers, and `combo` picks the set.
// Windows copies the text between the processes itself for these standard messages, so a local
// buffer will do.
std::wstring item_text(HWND ctrl, bool combo, WPARAM index) {
    auto len = send(ctrl, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, index, 0);
    if (len < 0) fail("cannot read item " + std::to_string(index));
    // The length leaves out the terminating null that the control writes as well: "Work" reports 4
    // and needs room for 5.
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    auto got = send(ctrl, combo ? CB_GETLBTEXT : LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    // The reported length may be more than the text really has, so the count of characters copied
    // decides; an error here gives an empty text.
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return text;
}

// Keeps a text from breaking the line and tab structure of the output: a carriage return is
// dropped, while a newline or a tab becomes a backslash and a letter. A Windows line break thus
// comes out as one \n.
std::wstring one_line(std::wstring s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'\r') continue;
        if (c == L'\n') out += L"\\n";
        else if (c == L'\t') out += L"\\t";
        else out += c;
    }
    return out;
}

void print_bool(bool b) { print(b ? "1" : "0"); }

void cmd_wait(const Args& a) {
    if (!poll(wait_ms(a, 1), [&] { return find_top(a[0]) != nullptr; }))
        fail("no window of class '" + narrow(a[0]) + "' appeared within " + std::to_string(wait_ms(a, 1)) + " ms");
}

// Only absence is tested, so a window that never existed counts as gone; a test that means
// "closed" has to see the window first.
void cmd_gone(const Args& a) {
    if (!poll(wait_ms(a, 1), [&] { return find_top(a[0]) == nullptr; }))
        fail("the window of class '" + narrow(a[0]) + "' is still there after " + std::to_string(wait_ms(a, 1)) + " ms");
}

// While the window is missing this goes on waiting. Each round keeps the text it read, so that a
// timeout can report the last one seen; it is empty if the window never came.
void cmd_wait_text(const Args& a) {
    std::wstring last;
    bool found = poll(wait_ms(a, 3), [&] {
        HWND top = find_top(a[0]);
        if (!top) return false;
        last = text_of(control_or_fail(top, id_arg(a[1]), a[0]));
        return last.find(a[2]) != std::wstring::npos;
    });
    if (!found)
        fail("control " + narrow(a[1]) + " never contained '" + narrow(a[2]) + "' within " +
             std::to_string(wait_ms(a, 3)) + " ms; last text: '" + narrow(last) + "'");
    // Prints the very text that matched rather than reading the control again, as it may have
    // changed since.
    print(last);
}

void cmd_list(const Args& a) {
    HWND ctrl = control(a);
    bool combo = is_combo(ctrl);
    if (!combo && !is_list(ctrl)) fail("control " + narrow(a[1]) + " is a " + narrow(class_of(ctrl)) + ", not a list");
    auto count = send(ctrl, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    // An error gives a negative count, and then nothing is printed.
    for (LRESULT i = 0; i < count; ++i) print(item_text(ctrl, combo, static_cast<WPARAM>(i)));
}

void cmd_combo(const Args& a) {
    HWND ctrl = control(a);
    bool combo = is_combo(ctrl);
    if (!combo && !is_list(ctrl)) fail("control " + narrow(a[1]) + " is a " + narrow(class_of(ctrl)) + ", not a list");
    auto sel = send(ctrl, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
    // Both kinds answer -1 when nothing is selected, which prints as an empty text and is no
    // failure.
    print(sel < 0 ? std::wstring() : item_text(ctrl, combo, static_cast<WPARAM>(sel)));
}

void cmd_set_text(const Args& a) {
    HWND ctrl = control(a);
    require_enabled(ctrl, a);
    // The edit control sends its own EN_CHANGE for this message, so notify_parent is not called as
    // it is in cmd_select.
    if (!send(ctrl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[2].c_str())))
        fail("control " + narrow(a[1]) + " refused the text");
}

void cmd_select(const Args& a) {
    HWND ctrl = control(a);
    require_enabled(ctrl, a);
    auto index = static_cast<WPARAM>(number(a[2], "INDEX"));
    if (is_combo(ctrl)) {
        // A combo box answers with the index it selected, so anything else means that there is no
        // such item. This check comes before the notification, so the parent never hears of a
        // choice that failed.
        if (send(ctrl, CB_SETCURSEL, index, 0) != static_cast<LRESULT>(index))
            fail("combo box " + narrow(a[1]) + " has no item " + narrow(a[2]));
        notify_parent(ctrl, CBN_SELCHANGE);
    } else if (is_list(ctrl)) {
        if (send(ctrl, LB_SETCURSEL, index, 0) == LB_ERR)
            fail("list box " + narrow(a[1]) + " has no item " + narrow(a[2]) + " (or allows several)");
        // A list box without LBS_NOTIFY tells its parent nothing when a user selects either, so
        // none is sent for it. Combo boxes have no such style and always notify.
        if (GetWindowLongW(ctrl, GWL_STYLE) & LBS_NOTIFY) notify_parent(ctrl, LBN_SELCHANGE);
    } else {
        fail("control " + narrow(a[1]) + " is a " + narrow(class_of(ctrl)) + ", neither combo nor list box");
    }
}

// Changes the state by a click and not by BM_SETCHECK, so the parent gets its BN_CLICKED. A box
// already in the wanted state is left alone, and then no notification goes out.
void cmd_check(const Args& a) {
    HWND ctrl = control(a);
    require_enabled(ctrl, a);
    auto want = number(a[2], "state");
    if (want != 0 && want != 1) fail("check wants 0 or 1");
    if (send(ctrl, BM_GETCHECK, 0, 0) == want) return;
    send(ctrl, BM_CLICK, 0, 0);
    // One click need not reach the wanted state: an automatic three-state box goes 0, 1, 2 and
    // round again, so asking for 0 from 1 lands on 2 and fails. A box that leaves its state to the
    // program may not change at all.
    if (send(ctrl, BM_GETCHECK, 0, 0) != want)
        fail("control " + narrow(a[1]) + " did not change its state on a click (not an auto check box?)");
}

void cmd_click(const Args& a) {
    HWND ctrl = control(a);
    require_enabled(ctrl, a);
    send(ctrl, BM_CLICK, 0, 0);
}

// Posts instead of sending, so it returns even if the handler then opens a modal dialog or a popup
// menu, which the next probe command can drive.
void cmd_command(const Args& a) {
    HWND top = top_or_fail(a[0]);
    int id = id_arg(a[1]);
    HWND ctrl = GetDlgItem(top, id);
    // GetDlgItem sees direct children only, so controls nested deeper are searched for here. With
    // no break, the last match wins if several share the id.
    if (!ctrl)
        for (HWND h : descendants(top))
            if (GetDlgCtrlID(h) == id) ctrl = h;
    // BN_CLICKED is 0, so both forms carry the same wParam; lParam alone, the control's handle or
    // 0, tells a button from a menu item.
    bool ok = ctrl ? PostMessageW(GetParent(ctrl), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(ctrl))
                   : PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    if (!ok) fail("PostMessage failed (error " + std::to_string(GetLastError()) + ")");
}

// The numbers go out as given: 0x10 0 0 posts WM_CLOSE. An address of this process would mean
// nothing in the other one, so only messages with plain values make sense.
void cmd_post(const Args& a) {
    HWND top = top_or_fail(a[0]);
    auto msg = static_cast<UINT>(number(a[1], "MSG"));
    auto wp = static_cast<WPARAM>(number(a[2], "WPARAM"));
    auto lp = static_cast<LPARAM>(number(a[3], "LPARAM"));
    if (!PostMessageW(top, msg, wp, lp)) fail("PostMessage failed (error " + std::to_string(GetLastError()) + ")");
}

void cmd_rect(const Args& a) {
    RECT r;
    GetWindowRect(target(a), &r);
    print(rect_text(r));
}

void cmd_client_rect(const Args& a) {
    HWND h = target(a);
    RECT r;
    GetClientRect(h, &r);
    // The client rectangle starts at 0,0, and the call moves its two corners as two points, with
    // null standing for the screen. A 300 by 200 area at 58,81 becomes 58 81 358 281.
    MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&r), 2);
    print(rect_text(r));
}

void cmd_work_area(const Args& a) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // The nearest monitor is taken for a window that lies outside all of them, so there is always
    // one to ask. cbSize has to be set first, as it tells Windows which structure this is.
    if (!GetMonitorInfoW(MonitorFromWindow(top_or_fail(a[0]), MONITOR_DEFAULTTONEAREST), &info))
        fail("GetMonitorInfo failed (error " + std::to_string(GetLastError()) + ")");
    print(rect_text(info.rcWork));
}

void cmd_dpi(const Args& a) {
    HWND top = top_or_fail(a[0]);
    // The awareness value does not tell the two per-monitor versions apart: both print as 2.
    const int awareness = GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(top));
    print(std::to_string(GetDpiForWindow(top)) + " " + std::to_string(awareness));
}

// The message goes to the control itself, because the hook measures the window that receives it.
// The five numbers are printed as the hook wrote them.
void cmd_text_fit(const Args& a) { print(hook_call(control(a), kMeasureTextMessage, "the control's text")); }

// Text comes last and goes through one_line, so every control takes one line and the five columns
// before it stay in place.
void cmd_dump(const Args& a) {
    for (HWND h : descendants(top_or_fail(a[0]))) {
        auto style = static_cast<unsigned long>(GetWindowLongW(h, GWL_STYLE));
        print(std::to_string(GetDlgCtrlID(h)) + "\t" + narrow(class_of(h)) + "\t" + hex(style) + "\t" +
              (IsWindowEnabled(h) ? "1" : "0") + "\t" + (IsWindowVisible(h) ? "1" : "0") + "\t" +
              narrow(one_line(text_of(h))));
    }
}

void cmd_rects(const Args& a) {
    for (HWND h : descendants(top_or_fail(a[0]))) {
        RECT r;
        GetWindowRect(h, &r);
        print(std::to_string(GetDlgCtrlID(h)) + "\t" + rect_text(r));
    }
}

BOOL CALLBACK print_top(HWND h, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    RECT r;
    GetWindowRect(h, &r);
    wchar_t title[256] = {};
    // For another process's window this reads the stored title without sending a message, so a
    // program that hangs cannot block the list. Titles are cut at 255 characters.
    GetWindowTextW(h, title, 256);
    print(hex(reinterpret_cast<ULONG_PTR>(h)) + "\t" + narrow(class_of(h)) + "\t" + std::to_string(pid) + "\t" +
          (IsWindowVisible(h) ? "1" : "0") + "\t" + rect_text(r) + "\t" + narrow(one_line(title)));
    // EnumWindows stops at the first FALSE, so TRUE is needed to list the rest.
    return TRUE;
}

void cmd_windows(const Args&) { EnumWindows(print_top, 0); }

void cmd_activate(const Args& a) {
    HWND top = top_or_fail(a[0]);
    SetForegroundWindow(top);
    // Windows may refuse the request or carry it out later, so its result is not used; what counts
    // is whether the window is in front within two seconds.
    if (!poll(2000, [&] { return GetForegroundWindow() == top; })) fail("the window did not come to the foreground");
}

// The output has the CLASS@PID form that other commands accept as their CLASS. There may be no
// foreground window, for instance while activation passes from one to another; that prints an
// empty line and is no failure.
void cmd_foreground(const Args&) {
    HWND top = GetForegroundWindow();
    if (!top) return print("");
    DWORD pid = 0;
    GetWindowThreadProcessId(top, &pid);
    print(narrow(class_of(top)) + "@" + std::to_string(pid));
}

void cmd_tray(const Args&) {
    for (const auto& r : tray_icons()) print(rect_text(r));
}

void cmd_tray_rect(const Args& a) {
    auto icons = tray_icons();
    auto index = a.empty() ? 0 : number(a[0], "INDEX");
    // The sign is checked before the cast to size_t, where -1 would become a huge index. With no
    // icons even the default 0 is out of range, so an empty area ends here as well, with its own
    // message.
    if (index < 0 || index >= static_cast<long long>(icons.size()))
        fail(icons.empty()
                 ? std::string("no notification-area icon is shown")
                 : std::to_string(icons.size()) + " notification-area icons, no icon " + std::to_string(index));
    // The note goes to stderr so that stdout holds nothing but the rectangle.
    if (a.empty() && icons.size() > 1)
        std::fprintf(stderr, "korvane-probe: %zu icons shown, taking the first added\n", icons.size());
    print(rect_text(icons[static_cast<size_t>(index)]));
}

BOOL CALLBACK find_balloon(HWND h, LPARAM lp) {
    // Programs keep tooltip windows hidden between uses, so existing is not enough: it has to be
    // visible.
    if (lower(class_of(h)) != L"tooltips_class32" || !IsWindowVisible(h)) return TRUE;
    // Plain tooltips and balloons share one window class, and only this style tells them apart.
    if (!(GetWindowLongW(h, GWL_STYLE) & TTS_BALLOON)) return TRUE;
    *reinterpret_cast<HWND*>(lp) = h;
    return FALSE;
}

void cmd_balloon(const Args& a) {
    HWND balloon = nullptr;
    if (!poll(wait_ms(a, 0), [&] {
            balloon = nullptr;
            EnumWindows(find_balloon, reinterpret_cast<LPARAM>(&balloon));
            return balloon != nullptr;
        }))
        fail("no balloon was shown within " + std::to_string(wait_ms(a, 0)) + " ms");
    RECT r;
    GetWindowRect(balloon, &r);
    print(rect_text(r) + "\t" + narrow(one_line(text_of(balloon))));
}

// The text is the last column because a menu text may hold a tab itself, before its shortcut; such
// a tab can only add a column at the end.
void cmd_menu(const Args& a) {
    for (const auto& item : menu_items(open_menu_or_fail(wait_ms(a, 0))))
        print(std::string(item.checked ? "1" : "0") + "\t" + (item.enabled ? "1" : "0") + "\t" +
              std::to_string(item.id) + "\t" + narrow(item.text));
}

void cmd_menu_rect(const Args& a) {
    RECT r;
    GetWindowRect(open_menu_or_fail(wait_ms(a, 0)), &r);
    print(rect_text(r));
}

// Separators come back as items and so count in INDEX: in a menu of Open, a separator and Exit,
// Exit is 2. The wait is the second argument here, not the first as in the other menu commands.
void cmd_menu_item_rect(const Args& a) {
    auto index = number(a[0], "INDEX");
    auto items = menu_items(open_menu_or_fail(wait_ms(a, 1)));
    if (index < 0 || index >= static_cast<long long>(items.size()))
        fail("the menu has " + std::to_string(items.size()) + " items, no item " + std::to_string(index));
    print(rect_text(items[static_cast<size_t>(index)].rect));
}

// Both limits are inclusive and count the arguments after the command's name. A handler may read
// a[0] up to a[min - 1] unchecked, but has to test the size before it reads an optional one.
struct Command {
    size_t min, max;
    void (*run)(const Args&);
};

// Names are matched exactly, case included. The lambdas capture nothing, which is what lets them
// stand as plain function pointers.
const std::map<std::wstring, Command> kCommands = {
    {L"wait", {1, 2, cmd_wait}},
    {L"gone", {1, 2, cmd_gone}},
    {L"visible", {1, 2, [](const Args& a) { print_bool(IsWindowVisible(target(a))); }}},
    {L"enabled", {1, 2, [](const Args& a) { print_bool(IsWindowEnabled(target(a))); }}},
    {L"text", {1, 2, [](const Args& a) { print(text_of(target(a))); }}},
    {L"wait-text", {3, 4, cmd_wait_text}},
    {L"list", {2, 2, cmd_list}},
    {L"combo", {2, 2, cmd_combo}},
    {L"checked", {2, 2, [](const Args& a) { print(std::to_string(send(control(a), BM_GETCHECK, 0, 0))); }}},
    {L"rect", {1, 2, cmd_rect}},
    {L"client-rect", {1, 2, cmd_client_rect}},
    {L"work-area", {1, 1, cmd_work_area}},
    {L"dpi", {1, 1, cmd_dpi}},
    {L"text-fit", {2, 2, cmd_text_fit}},
    {L"dump", {1, 1, cmd_dump}},
    {L"rects", {1, 1, cmd_rects}},
    {L"windows", {0, 0, cmd_windows}},
    {L"set-text", {3, 3, cmd_set_text}},
    {L"select", {3, 3, cmd_select}},
    {L"check", {3, 3, cmd_check}},
    {L"click", {2, 2, cmd_click}},
    {L"command", {2, 2, cmd_command}},
    {L"post", {4, 4, cmd_post}},
    {L"activate", {1, 1, cmd_activate}},
    {L"foreground", {0, 0, cmd_foreground}},
    {L"tray", {0, 0, cmd_tray}},
    {L"tray-rect", {0, 1, cmd_tray_rect}},
    {L"balloon", {0, 1, cmd_balloon}},
    {L"menu", {0, 1, cmd_menu}},
    {L"menu-rect", {0, 1, cmd_menu_rect}},
    {L"menu-item-rect", {1, 2, cmd_menu_item_rect}},
};

}  // namespace
}  // namespace probe

// Sets up the process, splits the command line, checks the name and the number of arguments
// against kCommands, and runs one command. The checks come first because the handlers index their
// arguments without any of their own.
int main() {
    // Rectangles in the screen's pixels, as the mouse sees them, whatever the DPI: an unaware
    // probe would get every other program's windows scaled to 96 DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // Text goes out as UTF-8 bytes with plain \n, whatever the console code page is.
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    // Taken from the wide command line, since main's own arguments would pass through the code
    // page and could lose characters of a title or text.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The count includes the program's name, so less than 2 means that no command was given.
    if (!argv || argc < 2) {
        std::fputs(probe::kUsage, stderr);
        return 1;
    }
    std::wstring name = argv[1];
    if (name == L"help" || name == L"--help" || name == L"-h") {
        std::fputs(probe::kUsage, stdout);
        return 0;
    }
    probe::Args args(argv + 2, argv + argc);
    // The array and its strings are one block, freed at once; name and args hold copies by now, so
    // nothing points into it.
    LocalFree(argv);
    auto it = probe::kCommands.find(name);
    // The lines below use the entry that was found, so they rely on fail not returning.
    if (it == probe::kCommands.end()) probe::fail("unknown command '" + probe::narrow(name) + "' (try: help)");
    if (args.size() < it->second.min || args.size() > it->second.max)
        probe::fail("wrong number of arguments for '" + probe::narrow(name) + "' (try: help)");
    it->second.run(args);
    // A command that fails leaves through fail, so coming back from the handler means success.
    return 0;
}
