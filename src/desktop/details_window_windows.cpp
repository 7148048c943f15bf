// The details window: its messages and commands, its controls and their
// layout, and what its buttons start (an enrolment, a question, a cancel).
#include <initializer_list>
#include <thread>

#include "agents/agent_tools.hpp"
#include "agents/backends.hpp"
#include "base/strings.hpp"
#include "desktop/background_tasks.hpp"
#include "desktop/details_layout.hpp"
#include "desktop/details_window_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/system.hpp"

namespace korvane {

using namespace win32;

namespace {

// Lines whose length depends on outside text (server address, tokens, folder)
// end in an ellipsis instead of wrapping half a line into the row below.
constexpr DWORD oneLine = SS_ENDELLIPSIS;
// Every drop-down that build makes must be named here. layOut gives these the height of their open
// list; one left out would get its row's height and open with hardly any room for its items.
bool isDropDown(controlId id) {
    using enum controlId;
    return id == role || id == backend || id == askAgent || id == askMode || id == ceilingChoice || id == waitChoice ||
           id == approvalAnswer;
}

}  // namespace

// runGUI registers this class before the message loop starts; open can make no window under the
// name until then.
const wchar_t* const detailsClassName = L"KorvaneDetailsWindow";

detailsWindow::detailsWindow(desktopContext& ctx) : ctx_(ctx) {}

// WM_CREATE arrives while openTopWindow is still inside CreateWindowEx, so hwnd_ is set here and
// open has no use for the returned handle. WM_DESTROY only clears this object's state; it does not
// end the message loop.
LRESULT detailsWindow::handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        // The order matters: build picks fonts and places by scale_, and its layOutAgain asks
        // hwnd_ for the client area.
        scale_ = createdScale(lp);
        hwnd_ = w;
        build(w);
        refresh();
        return 0;
    case WM_DESTROY: forget(); return 0;
    case WM_SIZE:
        // A minimized window has no client area worth laying out. The handle check skips a size
        // message that comes before WM_CREATE has stored the window or after forget has dropped
        // it.
        if (wp != SIZE_MINIMIZED && hwnd_ == w) layOut(LOWORD(lp), HIWORD(lp));
        return 0;
    case WM_DPICHANGED: {
        // The new scale is stored before the move, because the move can send WM_SIZE at once and
        // layOut reads scale_.
        scale_ = scaleForNewDpi(scale_, wp);
        applyFonts();
        moveToSuggested(w, lp);
        // Laid out again where the move kept the size and sent no WM_SIZE.
        layOutAgain();
        return 0;
    }
    // The low word names the control, the high word what happened to it: a click in the history
    // list comes as history with LBN_SELCHANGE, and the table matches on both.
    case WM_COMMAND: commands().dispatch(*this, static_cast<controlId>(LOWORD(wp)), HIWORD(wp)); return 0;
    case WM_DRAWITEM:
        // The invite's code is the one owner-drawn control painted here; the others fall through
        // to sharedWindowMessage, which draws them as buttons.
        if (static_cast<controlId>(wp) == controlId::inviteQr) return drawInviteCode(lp);
        [[fallthrough]];
    default:
        // WM_CLOSE is answered here by hiding the window, so its controls and texts survive until
        // it is shown again. An empty result means the message was not handled and goes on to the
        // default handling.
        if (auto handled = sharedWindowMessage(ctx_, w, msg, wp, lp)) return *handled;
        break;
    }
    return defaultHandling(w, msg, wp, lp);
}

// The table is built at the first call and holds no window: each entry is handed the one it acts
// on. Being written inside a member function, the lambdas may call private members.
const commandTable<detailsWindow>& detailsWindow::commands() {
    using id = controlId;
    using self = detailsWindow;
    static const commandTable<detailsWindow> table{
        {id::enrol, [](self& d) { d.enroll(); }},
        {id::start, [](self& d) { d.startProvider(); }},
        {id::stop, [](self& d) { d.ctx_.s->stopProvider(); }},
        {id::resumeProvider,
         [](self& d) {
             d.settle(d.ctx_.s->setResumeProvider(checked(d.controls_[id::resumeProvider])), "resume provider at start");
         }},
        {id::startWithSystem,
         [](self& d) {
             // A failure is in the log; the refresh shows the entry as it stands.
             (void)d.ctx_.s->setStartWithSystem(checked(d.controls_[id::startWithSystem]));
             d.refresh();
         }},
        {id::codexOutsideGit,
         [](self& d) {
             d.settle(d.ctx_.s->setCodexOutsideGit(checked(d.controls_[id::codexOutsideGit])), kCodexOutsideGitSetting);
         }},
        {id::invite, [](self& d) { d.inviteClient(); }},
        {id::copyInvite, [](self& d) { d.copyField(id::inviteText); }},
        {id::copyLink, [](self& d) { d.copyField(id::inviteLink); }},
        {id::removeClient, [](self& d) { d.removeSelectedClient(); }},
        // Remove acts on the selected client: the refresh enables it.
        {id::trustedClients, [](self& d) { d.refresh(); }, LBN_SELCHANGE},
        {id::requireTrusted,
         [](self& d) {
             d.settle(d.ctx_.s->requireTrustedClients(checked(d.controls_[id::requireTrusted])),
                      "require trusted clients");
         }},
        {id::history, [](self& d) { d.showDetails(); }, LBN_SELCHANGE},
        {id::conversations, [](self& d) { d.showSelectedConversation(); }, LBN_SELCHANGE},
        {id::newConversation, [](self& d) { d.showConversation({}); }},
        {id::ask, [](self& d) { d.ask(); }},
        {id::cancel, [](self& d) { d.cancelAsk(); }},
        {id::reset, [](self& d) { d.ctx_.s->resetStatistics(); }},
        {id::allow, [](self& d) { d.decide(verdict::allow); }},
        {id::deny, [](self& d) { d.decide(verdict::deny); }},
        {id::allowConversation, [](self& d) { d.decide(verdict::allowForConversation); }},
        {id::previousApproval, [](self& d) { d.stepApproval(-1); }},
        {id::nextApproval, [](self& d) { d.stepApproval(1); }},
        {id::ceilingChoice, [](self& d) { d.chooseCeiling(); }, CBN_SELCHANGE},
        {id::waitChoice, [](self& d) { d.chooseWait(); }, CBN_SELCHANGE},
    };
    return table;
}

// A closed window is only hidden and keeps its hwnd_, so it is restored here, as is a minimized
// one. A new one is made only after WM_DESTROY has run forget.
void detailsWindow::open() {
    if (hwnd_) {
        pShowWindow(hwnd_, SW_RESTORE);
        pSetForegroundWindow(hwnd_);
        return;
    }
    // The offset is in units from the work area's left edge: 60 units are 90 pixels at 144 DPI.
    // `this` travels along as the owner that the window's messages are handed to.
    openTopWindow(detailsClassName, "korvane — details", WS_OVERLAPPEDWINDOW, detailsClientUnits, {60, 0}, this);
}

// Both ids are stored before open, so that the refresh run by WM_CREATE already finds them. The
// refresh afterwards serves a window that existed before the call.
void detailsWindow::openAt(const std::string& conversation, const std::string& requestID) {
    if (!conversation.empty()) shownConversation_ = conversation;
    if (!requestID.empty()) cardRequest_ = requestID;
    open();
    refresh();
}

// The signatures say what the old window's lists held. A new window's lists are empty, and a
// signature that still matched would keep them so: refreshTrust fills its list only when the
// signature differs. The shown conversation, the requested card and the state of running tasks are
// kept on purpose of this split: they outlive the window.
void detailsWindow::forget() {
    hwnd_ = nullptr;
    controls_.clear();
    histSig_.clear();
    logSig_.clear();
    conversationsSig_.clear();
    threadSig_.clear();
    trustedSig_.clear();
    trustedKeys_.clear();
    cardSig_.clear();
    waitSig_.clear();
    cardShown_ = false;
    inviteCode_ = {};
    // Empty is not the same as "", which stands for a new conversation: after the reset the mode
    // choice counts as set for none.
    modeSetFor_.reset();
}

// Controls are made without a place, then given fonts and laid out together, and last the saved
// settings replace the texts they were made with. Code that reaches a control through controls_
// relies on its having been made here.
void detailsWindow::build(HWND w) {
    auto add = [&](const controlKind& kind, controlArgs a) {
        a.parent = w;
        return createControl(controls_, kind, a);
    };
    auto dropDown = [&](controlArgs a, const std::vector<std::string>& items) {
        HWND c = add(dropDownKind, a);
        for (const std::string& item : items) comboAdd(c, item);
        // With the first item selected, CB_GETCURSEL gives an index rather than CB_ERR, which
        // matters to enroll: it turns the role's index into a role.
        sendMsg(c, CB_SETCURSEL, 0);
    };
    using enum controlId;
    // layOut places every control, by the window's size and DPI.
    add(labelKind, {.id = headerLabel, .text = "korvane — provider + client in one app"});
    add(labelKind, {.id = detailsHome, .style = oneLine});
    add(labelKind, {.id = detailsStatus, .style = oneLine});
    add(labelKind, {.id = transport,
                    .text = "Transport: built-in relay (outbound TLS + end-to-end encryption) — no WireGuard, "
                            "no admin rights"});
    add(labelKind, {.id = agents, .style = oneLine});
    add(labelKind, {.id = ceilingLabel, .text = "the most a remote question may do here"});
    HWND ceiling = add(dropDownKind, {.id = ceilingChoice});
    for (const std::string& item : modeItems()) comboAdd(ceiling, item);
    add(labelKind, {.id = waitLabel, .text = "a request waits"});
    add(dropDownKind, {.id = waitChoice});
    add(labelKind, {.id = serverLabel, .text = "Mesh server"});
    // The built-in default stays in the field unless a saved server replaces it at the end of
    // build.
    add(editKind, {.id = server, .text = defaultRelayServer});
    add(labelKind, {.id = meshLabel, .text = "Mesh ID"});
    add(editKind, {.id = mesh});
    add(labelKind, {.id = pairingLabel, .text = "Pairing / bundle"});
    // The style masks what is typed on the screen only; enroll still reads the real text.
    add(editKind, {.id = pairing, .style = ES_PASSWORD});
    add(labelKind, {.id = roleLabel, .text = "Role"});
    dropDown({.id = role}, {"Provider — home PC (runs agents)", "Client — asks the home PC"});
    add(labelKind, {.id = workDirLabel, .text = "Work folder"});
    add(editKind, {.id = workDir});
    add(labelKind, {.id = backendLabel, .text = "Agent"});
    dropDown({.id = backend}, toolChoices());
    add(buttonKind, {.id = enrol, .text = "Enrol this PC"});
    add(labelKind, {.id = identities, .style = oneLine});
    add(buttonKind, {.id = start, .text = "▶ Start provider"});
    add(buttonKind, {.id = stop, .text = "■ Stop"});
    add(checkBoxKind, {.id = mock, .text = "Mock mode (test)"});
    add(labelKind, {.id = providerLine, .style = oneLine});
    add(labelKind, {.id = requestCounters, .style = oneLine});
    add(checkBoxKind, {.id = resumeProvider, .text = "Resume provider at start"});
    add(checkBoxKind, {.id = startWithSystem, .text = "Start with the system"});
    add(checkBoxKind, {.id = codexOutsideGit, .text = "Let codex work in folders that are not git repositories"});
    add(labelKind, {.id = tokenCounters, .style = oneLine});
    add(labelKind, {.id = historyLabel, .text = "Requests (newest first) — click for details"});
    add(listKind, {.id = history});
    add(textAreaKind, {.id = record,
                       .text = "Select a request to see full details (job id, folder, tokens, duration, error).",
                       .style = ES_READONLY});
    add(buttonKind, {.id = invite, .text = "Invite a client"});
    add(editKind, {.id = inviteText, .style = ES_READONLY});
    add(buttonKind, {.id = copyInvite, .text = "Copy"});
    // Owner-drawn, so its painting comes to handle as WM_DRAWITEM and on to drawInviteCode, which
    // fills a plain light box while there is no code.
    add(labelKind, {.id = inviteQr, .style = SS_OWNERDRAW});
    add(editKind, {.id = inviteLink, .style = ES_READONLY});
    add(buttonKind, {.id = copyLink, .text = "Copy link"});
    add(listKind, {.id = trustedClients});
    add(buttonKind, {.id = removeClient, .text = "Remove"});
    add(labelKind, {.id = homeCode, .style = oneLine});
    add(checkBoxKind, {.id = requireTrusted, .text = "Require trusted clients"});
    add(labelKind, {.id = clientsState, .style = oneLine});
    add(labelKind, {.id = pinnedHome, .style = oneLine});
    add(labelKind, {.id = conversationsLabel, .text = "Conversations"});
    add(buttonKind, {.id = newConversation, .text = "New conversation"});
    add(labelKind, {.id = conversationHeading, .style = oneLine});
    add(listKind, {.id = conversations});
    add(textAreaKind, {.id = thread, .text = noConversationHint, .style = ES_READONLY});
    add(labelKind, {.id = askAgentLabel, .text = "Ask your home PC — agent:"});
    // The extra first item lets a question leave the choice of agent to the home PC. The enrolment
    // form's list of agents has no such item.
    std::vector<std::string> askAgents = toolChoices();
    askAgents.insert(askAgents.begin(), "home default");
    dropDown({.id = askAgent}, askAgents);
    add(labelKind, {.id = askFolderLabel, .text = "Folder on home PC:"});
    add(editKind, {.id = askFolder});
    add(buttonKind, {.id = ask, .text = "Ask"});
    add(buttonKind, {.id = cancel, .text = "Cancel"});
    add(labelKind, {.id = askModeLabel, .text = "Mode:"});
    // Not made through dropDown, which would select the first item. The mode's value serves as the
    // index, so modeItems must list the modes in the order of permissionMode.
    HWND mode = add(dropDownKind, {.id = askMode});
    for (const std::string& item : modeItems()) comboAdd(mode, item);
    sendMsg(mode, CB_SETCURSEL, static_cast<WPARAM>(permissionMode::ask));
    add(buttonKind, {.id = reset, .text = "Reset stats"});
    // The approval card, shown in the conversations' place while a request waits.
    add(labelKind, {.id = approvalHeading, .style = oneLine});
    add(textAreaKind, {.id = approvalBody, .style = ES_READONLY});
    add(labelKind, {.id = approvalReason, .style = oneLine});
    add(buttonKind, {.id = allow, .text = "Allow"});
    add(buttonKind, {.id = deny, .text = "Deny"});
    add(buttonKind, {.id = allowConversation, .text = "Allow for this conversation"});
    add(buttonKind, {.id = previousApproval, .text = "◀"});
    add(buttonKind, {.id = nextApproval, .text = "▶"});
    add(dropDownKind, {.id = approvalAnswer});
    add(textAreaKind, {.id = prompt});
    add(textAreaKind, {.id = answer, .text = "Answers appear here.", .style = ES_READONLY});
    add(labelKind, {.id = logLabel, .text = "Log"});
    add(textAreaKind, {.id = log, .style = ES_READONLY});
    applyFonts();
    layOutAgain();

    // Only settings that are not empty are put in: with no saved server the default relay stays.
    // The pairing field is left blank.
    const appConfig cfg = ctx_.s->snapshot().cfg;
    if (!cfg.Server.empty()) setText(controls_[server], cfg.Server);
    if (!cfg.MeshID.empty()) setText(controls_[mesh], cfg.MeshID);
    if (!cfg.WorkDir.empty()) setText(controls_[workDir], cfg.WorkDir);
}

// The card's state and the invite code decide the arrangement, so whoever changes cardShown_ or
// inviteCode_ has to lay out again, as inviteClient does.
void detailsWindow::layOut(int clientWidth, int clientHeight) {
    const int dpi = scale_.layoutDpi;
    const detailsLayout placed = layoutDetails(clientWidth, clientHeight, dpi,
                                               cardShown_ ? detailsPane::approval : detailsPane::conversations,
                                               inviteCode_.size > 0 ? inviteCode::shown : inviteCode::hidden);
    // Each place is a copy, so the height changed for a drop-down does not alter the layout.
    // Hidden controls are moved too and stand in the right spot once shown.
    for (auto [id, p] : placed.byControl) {
        // A drop-down list's height is that of its open list.
        if (isDropDown(id)) p.height = scaledPx(droppedListUnits, dpi);
        pMoveWindow(controls_[id], p.x, p.y, p.width, p.height, TRUE);
        pShowWindow(controls_[id], placed.shows(id) ? SW_SHOWNA : SW_HIDE);
    }
    // Labels draw on the window's background: without a repaint of the whole
    // window, a moved control's old pixels stay where another now stands.
    pRedrawWindow(hwnd_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// For changes that bring no WM_SIZE, such as a new invite code. A client area starts at 0, 0, so
// its right and bottom are its width and height.
void detailsWindow::layOutAgain() {
    RECT client{};
    pGetClientRect(hwnd_, &client);
    layOut(client.right, client.bottom);
}

// Fonts depend on the DPI and not on the window's size: the layout is asked for a client area of 0
// by 0. A resize therefore needs no new fonts, a change of DPI does.
void detailsWindow::applyFonts() {
    const int dpi = scale_.layoutDpi;
    ctx_.look.applyFonts(controls_, layoutDetails(0, 0, dpi).byControl, dpi);
}

// The whole form is read here, on the window thread, into a request that the task gets as its own
// copy; the task itself touches no control.
void detailsWindow::enroll() {
    enrollRequest req;
    req.Role = enrollRoleFor(static_cast<long>(sendMsg(controls_[controlId::role], CB_GETCURSEL)));
    req.Server = getText(controls_[controlId::server]);
    req.MeshID = getText(controls_[controlId::mesh]);
    req.Pairing = getText(controls_[controlId::pairing]);
    req.WorkDir = getText(controls_[controlId::workDir]);
    req.Backend = comboText(controls_[controlId::backend]);
    req.Name = platform::hostname();
    // The exchange tells whether a task was already running: a second click gets true back and
    // leaves, the first gets false and goes on.
    if (enrolling_.exchange(true)) return;
    enable(controls_[controlId::enrol], false);
    // This object lasts the run of the process: the task may use it after the window is gone.
    std::thread([this, st = ctx_.s, req] {
        enrollFromForm(st, req);
        // Lowered before the notification, so that the refresh it sets off finds the enrolment
        // over.
        enrolling_ = false;
        st->notifyChange();
    }).detach();
}

void detailsWindow::startProvider() {
    if (auto st = ctx_.s->startProvider(checked(controls_[controlId::mock])); !st)
        ctx_.s->logf("start provider: " + st.error().message());
}

// Reads the form on the window thread and leaves the waiting to a thread of its own. Texts come
// back through pushAnswer's queue and reach the field in takeAnswers; the job's start and end are
// recorded in asked_.
void detailsWindow::ask() {
    std::string prompt = getText(controls_[controlId::prompt]);
    // Left before anything is reset, so a blank question keeps the answer now on show.
    if (isBlank(prompt)) return;
    // A follow-up runs with its conversation's agent and folder, whatever the fields say.
    const std::string conversation = shownConversation_;
    // Both stay empty for a follow-up. Only a new conversation takes them from the fields.
    std::string backend, folder;
    if (conversation.empty()) {
        backend = askBackendName(comboText(controls_[controlId::askAgent]));
        folder = getText(controls_[controlId::askFolder]);
    }
    // The mode chosen is the conversation's from this question on.
    const std::string mode(
        modeName(modeOfItem(static_cast<long>(sendMsg(controls_[controlId::askMode], CB_GETCURSEL)))));
    setText(controls_[controlId::answer], "Waiting for the home PC…");
    // The last answer's text is dropped and the tracker told before the thread starts, so its
    // later calls find the new question begun. Cancel is off because there is no job id to cancel
    // yet.
    live_ = {};
    asked_.starting();
    enable(controls_[controlId::cancel], false);
    std::thread([this, st = ctx_.s, prompt, folder, backend, conversation, mode] {
        // Set before the first delivery, on this thread.
        auto myJob = std::make_shared<std::string>();
        askUntilAnswered(
            st, prompt, folder, backend, conversation,
            [this, myJob](std::string text, bool final) {
                // A partial text is marked as growing, the final one is not. If the question fails
                // before it was submitted, the job id is still empty here.
                pushAnswer({std::move(text), !final, *myJob});
            },
            [this, st, myJob](const askedJob& asked) {
                *myJob = asked.job.ID;
                // From here on the job has an id. The notification lets the window catch up with
                // it before any answer arrives.
                asked_.submitted(asked.job.ID, asked.conversation);
                st->notifyChange();
            },
            std::chrono::milliseconds(1500), mode);
        // Comes after the last delivery, with an empty id if no job was ever submitted.
        asked_.ended(*myJob);
        st->notifyChange();
    }).detach();
}

// Does nothing while the tracker has no job to give. The button goes off at once, without waiting
// for the relay's answer, and the task holds only the state and the id, not this window.
void detailsWindow::cancelAsk() {
    const std::optional<std::string> cancelled = asked_.takeCancel();
    if (!cancelled) return;
    enable(controls_[controlId::cancel], false);
    // The relay's answer takes a round trip: never on the window thread. The
    // ask task sees the job end and shows it.
    std::thread([st = ctx_.s, id = *cancelled] {
        // A failure is only logged; the window is notified either way.
        if (auto job = st->cancelJob(id); !job) st->logf("cancel job " + id + ": " + job.error().message());
        st->notifyChange();
    }).detach();
}

// Runs on the ask task's thread and so touches no control. The text is queued before the
// notification, so that the refresh it causes finds it.
void detailsWindow::pushAnswer(answerText text) {
    ctx_.answers.push(std::move(text));
    ctx_.s->notifyChange();
}

// Empties the queue in order, so of three waiting texts the third stays in the field. While there
// is no window they are taken as well and dropped by showAnswer.
void detailsWindow::takeAnswers() {
    // The newest text is the one to show; older ones were superseded.
    for (auto answer = ctx_.answers.tryPop(); answer; answer = ctx_.answers.tryPop()) showAnswer(std::move(*answer));
}

void detailsWindow::showAnswer(answerText text) {
    if (!hwnd_) return;
    HWND box = controls_[controlId::answer];
    setText(box, withCRLF(text.text));
    // Keep the end of a growing transcript in sight; an answer is read from its start.
    if (text.growing) scrollToEnd(box);
    // Moved last, since the lines above still read the text.
    live_ = std::move(text);
}

// An empty id shows no conversation: the next question then starts one and takes its agent and
// folder from the fields.
void detailsWindow::showConversation(std::string id) {
    shownConversation_ = std::move(id);
    refresh();
}

void detailsWindow::showSelectedConversation() {
    if (auto idx = selectedItem(controls_[controlId::conversations], LB_GETCURSEL, conversationIds_.size()))
        showConversation(conversationIds_[*idx]);
}

}  // namespace korvane
