// Every text and enabled state the desktop windows show, computed from a view
// of the application state (app/state_view.hpp). The Win32 code only applies
// these, so the whole of what the user reads is testable on any platform.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state_view.hpp"
#include "base/result.hpp"
#include "desktop/answer_queue.hpp"
#include "desktop/control_ids.hpp"
#include "protocol/client.hpp"
#include "protocol/records.hpp"

namespace korvane {

struct inviteMade;

// The parts of a view each window's refresh reads.
inline constexpr unsigned compactViewParts = viewHistory | viewHome | viewConversations;
inline constexpr unsigned detailsViewParts = compactViewParts | viewLogs;

// What the compact window's labels and connect button show.
struct compactTexts {
    std::string status;
    std::string meshAgents;
    std::string home;       // "" when this PC is no client
    std::string approvals;  // "" when nothing waits
    std::string counters;
    std::string last;
    std::string connect;
    bool connectEnabled = false;
};
compactTexts compactView(const stateView& in);

// What the details window's trust section shows: on a home PC its safety
// code, its trusted clients and the setting; on a client the home PC it pinned.
struct trustTexts {
    bool provider = false;     // the invite, the list and the setting apply
    std::string homeCode;      // "Safety code of this home PC: …"
    std::string clientsState;  // "clients not verified" or "clients verified"
    bool requireTrusted = false;
    bool inviteOpen = false;           // an invite waits for its client
    std::vector<std::string> clients;  // "<code> · \"<name>\" [· web client] · added <date>"
    std::vector<std::string> keys;     // the identity key of each line's client
    std::string clientsSig;            // changes with any line
    std::string pinned;                // the client's line; "" on a PC that is no client
};
// The page's Trust card in words, from the same facts.
trustTexts trustView(const trustFacts& f);

// What the details window's status lines show and which of its buttons are enabled.
struct detailsTexts {
    std::string status;
    std::string agents;
    std::string identities;
    std::string provider;
    std::string requests;
    std::string tokens;
    std::string home;
    bool resumeProvider = false;
    bool startWithSystem = false;
    bool codexOutsideGit = false;
    bool startEnabled = false;
    bool stopEnabled = false;
    bool askEnabled = false;
    bool enrolEnabled = true;
    // The home PC's approval settings: the ceiling's index in modeItems(),
    // the waiting time's choices and which of them is set.
    bool homeSettingsEnabled = false;
    int ceilingIndex = 0;
    std::vector<std::string> waitItems;
    std::vector<int64_t> waitMinutes;  // the minutes of each of waitItems
    int waitIndex = 0;
    trustTexts trust;
    std::string histSig;
    std::string logText;  // lines joined with CR LF, oldest first
};
detailsTexts detailsView(const stateView& in);

// The list's signature: it changes when a request starts, ends or the list empties.
std::string historySignature(const stats& counters, const std::vector<RequestRecord>& records);

// One record as indented JSON with CR LF line breaks, for the details field.
std::string recordDetailsText(const RequestRecord& r);

// The invite field's text after "Invite a client": the invite, or why there is none.
std::string inviteFieldText(const Result<inviteMade>& made);

// Edit controls break lines only at CR LF; answers arrive with bare line feeds.
std::string withCRLF(std::string_view text);

struct menuItem {
    controlId id;
    bool checked = false;
    std::string text;
};
std::vector<menuItem> trayMenuItems(const stats& counters, bool running, bool hasProvider);

// What the connect button and the tray's second item do in a given state.
enum class toggleAction { stop, start, enrolFirst };
toggleAction toggleActionFor(bool running, bool hasProvider);
inline constexpr const char* enrolFirstHint = "connect: enrol as provider first (Details > Enrol this PC)";

// The role list's index as the enrolment role.
std::string enrollRoleFor(long index);
// The ask form's agent item as the backend name; "home default" leaves it to the home PC.
std::string askBackendName(std::string_view item);
// The answer field's text for a job that has ended, or nothing while it runs.
std::optional<std::string> finishedJobText(const Job& job);
// The answer field's text for a job as far as it has come: the final text once
// it has ended, its transcript under a "job <id> <status>" line while it runs,
// nothing while it runs without one.
std::optional<std::string> askBoxText(const Job& job, std::string_view transcript);

// What the details window's conversation part shows: the list, which line is
// the conversation shown, and that one's heading and thread.
struct conversationTexts {
    std::vector<std::string> lines;  // newest first
    std::vector<std::string> ids;    // the conversation of each line
    int selected = -1;               // the shown conversation's line; -1 for none
    std::string listSig;             // changes with any line or the order
    std::string heading;
    std::string thread;            // CR LF line breaks
    bool newFieldsEnabled = true;  // the agent and folder apply to a new conversation only
    // The mode choice's item for the next question: the shown conversation's
    // mode, "ask me" for a new one.
    int modeIndex = static_cast<int>(permissionMode::ask);
    // The shown conversation's last job while it has not ended: no follow-up
    // can be asked until it has.
    std::string unfinishedJob;
};
// `live` is the answer field's latest text; it stands in the thread for the
// running turn of its job.
// `home` says what a queued turn waits for.
conversationTexts conversationView(const std::vector<conversationSummary>& list,
                                   const std::optional<conversation>& shown, const answerText& live, const Time& now,
                                   const homePresence& home = {});
// The modes as the mode choices list them, least first: an item's index is
// the mode's place in permissionMode.
std::vector<std::string> modeItems();
permissionMode modeOfItem(long index);

// "1 approval waiting", "2 approvals waiting"; "" for none.
std::string approvalsWaitingText(size_t count);
// What a client says of approvals where its relay cannot carry a decision.
inline constexpr const char* approvalsNeedRelayText = "approvals need a newer relay";

// The approval card: the open request shown, of all of them, and what it asks.
struct approvalCardTexts {
    bool shown = false;  // some request waits
    std::string jobID, requestID;
    std::string conversation;  // the request's conversation; "" when not known
    std::string heading;       // "request 1 of 2  ·  …"
    std::string body;          // what exactly is asked, CR LF line breaks
    std::string reason;
    std::vector<std::string> answers;  // a question's options, for the answer choice
    bool canStepBack = false, canStepOn = false;
    std::string sig;  // changes with the request shown and with what it says
};
// The card for the request `shownRequest`, or for the oldest where that one
// is no longer open. `list` gives the conversations' titles.
approvalCardTexts approvalCardView(const std::vector<openApproval>& open, const std::string& shownRequest,
                                   const std::vector<conversationSummary>& list, const Time& now);
// The request `step` places from `current` in `open` (kept within the list).
std::string steppedApproval(const std::vector<openApproval>& open, const std::string& current, int step);

// The minutes a request may wait, as the choice lists them: the usual ones
// and `current` where it is none of them, shortest first.
std::vector<int64_t> waitChoices(int64_t current);
std::string minutesText(int64_t minutes);

inline constexpr const char* noConversationHint =
    "Ask a question below to start a conversation. Pick one on the left to read its thread and continue it.";

}  // namespace korvane
