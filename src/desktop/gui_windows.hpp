// The desktop face's shared pieces: the one gui record, window class names,
// messages, the top-level windows, and the theme.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "desktop/answer_queue.hpp"
#include "desktop/approval_news.hpp"
#include "desktop/controls_windows.hpp"
#include "desktop/dpi_scale.hpp"

namespace korvane {

struct trustTexts;
struct detailsTexts;
struct stateView;

inline constexpr UINT wmTray = WM_APP + 20;     // events of the tray icon
inline constexpr UINT wmRefresh = WM_APP + 21;  // something in state changed
inline constexpr UINT_PTR refreshTimer = 1;
inline constexpr UINT refreshPeriodMs = 2000;

// The DPI of a window's monitor and the one it is drawn at: the same, or less
// where the window at its monitor's DPI would not fit the work area.
struct windowScale {
    int monitorDpi = baseDpi;
    int layoutDpi = baseDpi;
};

struct gui {
    std::shared_ptr<state> s;
    std::atomic<HWND> hwnd{nullptr};  // also read by the change hook, from any thread
    HWND detailsHwnd = nullptr;
    windowControls compact;
    windowControls details;
    windowScale compactScale;  // window thread only, as is detailsScale
    windowScale detailsScale;
    bool exiting = false;
    std::string histSig;
    std::string logSig;
    answerQueue answerMu;
    std::atomic<bool> enrolStarted{false};  // this window's enrolment task runs
    // The question the Cancel button stops: the newest one asked from this
    // window, while it runs. Written by its ask task, read by the window thread.
    std::mutex askMu;
    std::string askJob;       // askMu; empty until submitted and once ended
    bool cancelSent = false;  // askMu; Cancel was pressed for askJob
    // The conversation a question just went to, for the window to show; it is
    // new when the question started one. askMu; taken by the window thread.
    std::string askConversation;
    // The conversation part of the details window, window thread only. The
    // conversation shown is the one the next question continues; with none
    // shown the next question starts one.
    std::string shownConversation;
    std::vector<std::string> conversationIds;  // the list's lines' conversations, top first
    std::string conversationsSig;
    std::string threadSig;
    // The conversation the mode choice was last set for; "" for a new one.
    std::optional<std::string> modeSetFor;
    answerText live;  // the answer field's latest text: the running turn's transcript in the thread
    std::string followedTurn;  // the job of a shown unfinished turn that a follower reads
    // The trust section's list, window thread only.
    std::vector<std::string> trustedKeys;  // the identity key of each line's client, top first
    std::string trustedSig;
    // The approval card, window thread only: the request it shows, what it
    // showed at the last refresh, and which pane the right column shows.
    std::string cardJob, cardRequest, cardSig;
    bool cardIsQuestion = false;
    bool cardShown = false;
    std::string waitSig;                // the waiting time's items as listed
    std::vector<int64_t> waitMinutes;   // the minutes of each of those items
    // A decision on its way to the relay: the card's buttons wait for it.
    std::atomic<bool> deciding{false};
    // What the notification area told last, for a click on its balloon.
    newsWatch news;
    trayNews toldNews;

    // Compact window.
    void buildCompact(HWND w);
    void layOutCompact();
    void refreshCompact();
    void refreshAll();
    void toggleProvider();
    void openDetailsWindow();
    // Details window.
    void buildControls(HWND w);
    void enroll();
    void ask();
    void pushAnswer(answerText text);
    void cancelAsk();
    bool cancelEnabled();
    void showAnswer(answerText text);
    void layOut(int clientWidth, int clientHeight);
    void layOutAgain();  // at the window's present size
    void applyDetailsFonts();
    void refresh();
    // After a setting or another verb of the state's: its failure goes to the
    // log under `what`, and the window shows how things now stand.
    void settle(const Status& done, std::string_view what);
    // False while the shown conversation's last question waits for its answer.
    bool refreshConversations(const stateView& in);
    void followTurn(const std::string& job);
    void showDetails();
    void showConversation(std::string id);
    // The trust section.
    void refreshTrust(const trustTexts& t);
    void inviteClient();
    void copyInvite();
    void removeSelectedClient();
    // The approval card and the home PC's approval settings.
    void refreshApprovals(const stateView& in, const std::vector<conversationSummary>& list);
    void decide(verdict v);
    void stepApproval(int step);
    void refreshHomeSettings(const detailsTexts& t);
    void chooseCeiling();
    void chooseWait();
    // Tray.
    NOTIFYICONDATAW trayData();
    void addTray();
    void removeTray();
    void show();
    void trayMenu();
    // A balloon of what is new, while neither window is in front.
    void tellNews(const stateView& in);
    void showBalloon(const trayNews& n);
    // A click on the balloon: the details window at what it told of.
    void openAtNews();
};

// The one gui of the process; set before any window exists.
extern gui* g;

extern const wchar_t* const compactClassName;
extern const wchar_t* const detailsClassName;

// Runs the desktop face on the calling thread until "Exit".
int runGUI(std::shared_ptr<state> st, bool hidden);

LRESULT CALLBACK compactWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// What both windows do alike: a close hides the window until "Exit", buttons
// are drawn dark, controls get the dark colours. Nothing for other messages.
std::optional<LRESULT> sharedWindowMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK detailsWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

// Makes a top-level window of a registered class, dark, and shows it: its
// client area `clientUnits` at the DPI of the primary monitor (or less, see
// windowScale), `offsetUnits` from the top left of its work area and moved in
// to fit. Its WM_CREATE gets the windowScale as lpCreateParams. The window,
// or none and the last-error value.
std::pair<HWND, DWORD> openTopWindow(const wchar_t* className, std::string_view title, DWORD style,
                                     extent clientUnits, extent offsetUnits);

// The windowScale a window was made with, in its WM_CREATE.
windowScale createdScale(LPARAM createLp);

// WM_DPICHANGED: the window is drawn at the new DPI, kept as much below it as
// it was, and moves to the rectangle the system suggests (its lParam).
windowScale scaleForNewDpi(windowScale old, WPARAM wp);
void moveToSuggested(HWND w, LPARAM lp);

// Sets each control's font for the DPI it is drawn at.
void applyFonts(const windowControls& controls, const std::vector<std::pair<controlId, place>>& placed, int dpi);

HICON appIcon();
// The program's icon drawn for a side of `px` pixels.
HICON appIconSized(int px);

// Dark theme.
HBRUSH darkBrush();
void applyDarkWindow(HWND w);
void applyDarkControl(HWND w);
HBRUSH handleCtlColor(UINT msg, HDC dc);
HFONT appFont(int dpi);
HFONT titleFont(int dpi);
LRESULT drawDarkButton(LPARAM item);

}  // namespace korvane
