// The desktop face's shared pieces: the one gui record, class names, message
// and control ids, the small operations on controls, and the theme.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "desktop/answer_queue.hpp"

namespace korvane {

inline constexpr UINT wmTray = WM_APP + 20;     // 0x8014: events of the tray icon
inline constexpr UINT wmRefresh = WM_APP + 21;  // 0x8015: something in state changed
inline constexpr UINT_PTR refreshTimer = 1;
inline constexpr UINT refreshPeriodMs = 2000;

// Compact window controls.
enum : int {
    idStatus = 3001, idMeshAgents = 3002, idCounters = 3003, idLast = 3004,
    idConnect = 3005, idDetails = 3006, idIcon = 3007, idTitle = 3008,
};
// Details window controls.
enum : int {
    idDStatus = 1001, idAgents = 1002, idServer = 1003, idMesh = 1004, idPairing = 1005,
    idWorkDir = 1007, idBackend = 1008, idRole = 1009, idEnrol = 1010, idProvLine = 1011,
    idStart = 1012, idStop = 1013, idMock = 1014, idReqCounters = 1015, idTokCounters = 1016,
    idIdentities = 1017, idHistory = 1018, idRecord = 1019, idLog = 1020, idAskAgent = 1021,
    idAskFolder = 1022, idPrompt = 1023, idAsk = 1024, idAnswer = 1025, idReset = 1026,
    idTransport = 1901,
};

struct gui {
    std::shared_ptr<state> s;
    std::atomic<HWND> hwnd{nullptr};  // also read by the change hook, from any thread
    HWND detailsHwnd = nullptr;
    std::map<int, HWND> ctrl;     // details window
    std::map<int, HWND> compact;  // compact window
    bool exiting = false;
    std::string histSig;
    std::string logSig;
    answerQueue answerMu;
    std::atomic<bool> enrolStarted{false};  // this window's enrolment task runs

    // Compact window.
    void buildCompact(HWND w);
    void refreshCompact();
    void refreshAll();
    void toggleProvider();
    void openDetailsWindow();
    // Details window.
    void buildControls(HWND w);
    void enroll();
    void ask();
    void pushAnswer(std::string text);
    void refresh();
    void showDetails();
    // Tray.
    NOTIFYICONDATAW trayData();
    void addTray();
    void removeTray();
    void show();
    void trayMenu();
};

// The one gui of the process; set before any window exists.
extern gui* g;

// Class names, made once at start-up.
extern const wchar_t* const compactClassName;
extern const wchar_t* const detailsClassName;
extern const wchar_t* const staticClass;
extern const wchar_t* const buttonClass;
extern const wchar_t* const editClass;
extern const wchar_t* const comboClass;
extern const wchar_t* const listClass;

// Runs the desktop face on the calling thread until "Exit".
int runGUI(std::shared_ptr<state> st);

LRESULT CALLBACK compactWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// What both windows do alike: a close hides the window until "Exit", buttons
// are drawn dark, controls get the dark colours. Nothing for other messages.
std::optional<LRESULT> sharedWindowMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK detailsWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

// NUL-terminated UTF-16; invalid UTF-8 becomes U+FFFD; a text holding NUL gives none.
std::optional<std::wstring> utf16(std::string_view text);
inline const wchar_t* cstr(const std::optional<std::wstring>& s) { return s ? s->c_str() : nullptr; }

intptr_t sendMsg(HWND w, UINT msg, WPARAM a = 0, LPARAM b = 0);
intptr_t sendMsgStr(HWND w, UINT msg, std::string_view text);
void setText(HWND w, std::string_view text);
std::string getText(HWND w);
std::string comboText(HWND combo);
void comboAdd(HWND combo, std::string_view item);
void enable(HWND w, bool on);
bool checked(HWND box);
HICON appIcon();
// The system's text for a last-error value.
std::string systemErrorText(DWORD err);

// Creates a child control of `parent` by the shared rule and files it under `id` in `into`.
HWND makeChild(HWND parent, std::map<int, HWND>& into, const wchar_t* cls, std::string_view text, DWORD style,
               int x, int y, int w, int h, int id, HFONT font);

// Dark theme.
HBRUSH darkBrush();
void applyDarkWindow(HWND w);
void applyDarkControl(HWND w);
HBRUSH handleCtlColor(UINT msg, HDC dc);
HFONT appFont();
HFONT titleFont();
LRESULT drawDarkButton(LPARAM item);

}  // namespace korvane
