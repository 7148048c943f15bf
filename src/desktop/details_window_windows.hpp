// The details window: enrolment form, provider controls, request history, the
// conversations with the home PC and the form for asking it, the trust
// section, the approval card, and the activity log. One object for the run:
// its window may be closed (hidden) and is made again after it was destroyed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/qr_code.hpp"
#include "desktop/answer_queue.hpp"
#include "desktop/ask_tracker.hpp"
#include "desktop/command_table.hpp"
#include "desktop/controls_windows.hpp"
#include "desktop/desktop_context_windows.hpp"
#include "desktop/top_window_windows.hpp"

namespace korvane {

struct trustTexts;
struct detailsTexts;
struct stateView;

extern const wchar_t* const detailsClassName;

class detailsWindow {
public:
    explicit detailsWindow(desktopContext& ctx);

    // Shows the window, made anew when there is none.
    void open();
    // Opens it at a conversation or a waiting request ("" leaves either as it is).
    void openAt(const std::string& conversation, const std::string& requestID);
    // Brings the window up to date; nothing while there is none.
    void refresh();
    // Shows the texts the ask tasks left for the answer field, oldest first.
    void takeAnswers();
    // The window, or null while there is none. Window thread only.
    HWND hwnd() const { return hwnd_; }

    LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp);

private:
    static const commandTable<detailsWindow>& commands();

    void build(HWND w);
    void forget();  // the window is gone: one made later starts from nothing
    void layOut(int clientWidth, int clientHeight);
    void layOutAgain();  // at the window's present size
    void applyFonts();
    void enroll();
    void startProvider();
    void ask();
    void pushAnswer(answerText text);
    void cancelAsk();
    void showAnswer(answerText text);
    // After a setting or another verb of the state's: its failure goes to the
    // log under `what`, and the window shows how things now stand.
    void settle(const Status& done, std::string_view what);
    // False while the shown conversation's last question waits for its answer.
    bool refreshConversations(const stateView& in);
    void followTurn(const std::string& job);
    void showDetails();
    void showConversation(std::string id);
    void showSelectedConversation();
    // The trust section.
    void refreshTrust(const trustTexts& t);
    void inviteClient();
    // Copies the whole text of a one-line field, selected so that the user sees what was copied.
    void copyField(controlId field);
    LRESULT drawInviteCode(LPARAM item);
    void removeSelectedClient();
    // The approval card and the home PC's approval settings.
    void refreshApprovals(const stateView& in, const std::vector<conversationSummary>& list);
    void decide(verdict v);
    void stepApproval(int step);
    void refreshHomeSettings(const detailsTexts& t);
    void chooseCeiling();
    void chooseWait();

    desktopContext& ctx_;
    HWND hwnd_ = nullptr;
    windowControls controls_;
    windowScale scale_;
    std::string histSig_;
    std::string logSig_;
    // Set by the window thread, cleared by the background task it started.
    std::atomic<bool> enrolling_{false};  // this window's enrolment task runs
    askTracker asked_;
    // The conversation part, window thread only. The conversation shown is
    // the one the next question continues; with none shown the next question
    // starts one.
    std::string shownConversation_;
    std::vector<std::string> conversationIds_;  // the list's lines' conversations, top first
    std::string conversationsSig_;
    std::string threadSig_;
    // The conversation the mode choice was last set for; "" for a new one.
    std::optional<std::string> modeSetFor_;
    answerText live_;           // the answer field's latest text: the running turn's transcript in the thread
    std::string followedTurn_;  // the job of a shown unfinished turn that a follower reads
    // The trust section's list, window thread only.
    std::vector<std::string> trustedKeys_;  // the identity key of each line's client, top first
    std::string trustedSig_;
    qrMatrix inviteCode_;  // the shown link's code; size 0 while none is shown
    // The approval card, window thread only: the request it shows, what it
    // showed at the last refresh, and which pane the right column shows.
    std::string cardJob_, cardRequest_, cardSig_;
    bool cardIsQuestion_ = false;
    bool cardShown_ = false;
    std::string waitSig_;               // the waiting time's items as listed
    std::vector<int64_t> waitMinutes_;  // the minutes of each of those items
    // A decision on its way to the relay: the card's buttons wait for it.
    std::atomic<bool> deciding_{false};
};

}  // namespace korvane
