// The details window's approval card (the requests of the home PC's agent
// that wait for this client) and, on a home PC, its approval settings. What
// they show comes from view_text; what they do are the state's verbs.
#include <thread>

#include "desktop/details_window_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

void detailsWindow::refreshApprovals(const stateView& in, const std::vector<conversationSummary>& list) {
    // The request shown so far goes in, and the one to show comes back and replaces it below;
    // decide and stepApproval work on that stored choice.
    const approvalCardTexts t = approvalCardView(in.approvals, cardRequest_, list, in.now);
    cardJob_ = t.jobID;
    cardRequest_ = t.requestID;
    cardIsQuestion_ = !t.answers.empty();
    // Rewriting the card at each refresh would reset the chosen answer and the scroll position, so
    // it happens only when the signature changes.
    if (t.sig != cardSig_) {
        cardSig_ = t.sig;
        setText(controls_[controlId::approvalHeading], t.heading);
        setText(controls_[controlId::approvalBody], t.body);
        setText(controls_[controlId::approvalReason], t.reason);
        HWND answers = controls_[controlId::approvalAnswer];
        sendMsg(answers, CB_RESETCONTENT);
        for (const std::string& a : t.answers) comboAdd(answers, a);
        sendMsg(answers, CB_SETCURSEL, 0);
        // A new request is read from its start.
        sendMsg(controls_[controlId::approvalBody], EM_SETSEL, 0, 0);
        sendMsg(controls_[controlId::approvalBody], EM_SCROLLCARET);
    }
    // While a decision is on its way the verdict buttons stay shut, but stepping to another
    // request remains possible.
    const bool open = t.shown && !deciding_.load();
    enable(controls_[controlId::allow], open);
    enable(controls_[controlId::deny], open);
    // A question is answered, not allowed for the rest of the session.
    enable(controls_[controlId::allowConversation], open && !cardIsQuestion_);
    enable(controls_[controlId::approvalAnswer], open && cardIsQuestion_);
    enable(controls_[controlId::previousApproval], t.canStepBack);
    enable(controls_[controlId::nextApproval], t.canStepOn);
    // The layout is redone only when the card appears or goes, not when its request changes.
    if (t.shown != cardShown_) {
        cardShown_ = t.shown;
        layOutAgain();
    }
}

void detailsWindow::decide(verdict v) {
    // The order matters: with no request the flag is left alone. Were it set first, nothing would
    // clear it and later decisions would be refused. The exchange also turns away a second click
    // while one decision is being sent.
    if (cardRequest_.empty() || deciding_.exchange(true)) return;
    approvalDecision d;
    d.what = v;
    // The answer is read here, before the thread starts, as a refresh may refill the drop-down
    // meanwhile. A denial carries no answer.
    if (cardIsQuestion_ && v != verdict::deny) d.answers.push_back(comboText(controls_[controlId::approvalAnswer]));
    for (controlId id : {controlId::allow, controlId::deny, controlId::allowConversation}) enable(controls_[id], false);
    // The decision is signed, sealed and posted to the relay: never on the window thread.
    std::thread([this, st = ctx_.s, job = cardJob_, request = cardRequest_, d] {
        if (auto r = st->decideApproval(job, request, d); !r)
            st->logf(std::string("decision ") + verdictName(d.what) + " on job " + job + ": " + r.error().message());
        // Cleared before the notice, so that a refresh following it can open the buttons again.
        // This happens after a failure too, and the user can then retry.
        deciding_ = false;
        st->notifyChange();
    }).detach();
}

void detailsWindow::stepApproval(int step) {
    cardRequest_ = steppedApproval(ctx_.s->snapshot().approvals, cardRequest_, step);
    refresh();
}

void detailsWindow::refreshHomeSettings(const detailsTexts& t) {
    HWND ceiling = controls_[controlId::ceilingChoice];
    // Set only when it differs, so a refresh leaves a matching drop-down untouched. CB_SETCURSEL
    // sends no selection notice, so this does not lead back into chooseCeiling.
    if (sendMsg(ceiling, CB_GETCURSEL) != t.ceilingIndex)
        sendMsg(ceiling, CB_SETCURSEL, static_cast<WPARAM>(t.ceilingIndex));
    HWND wait = controls_[controlId::waitChoice];
    std::string sig;
    // The line break keeps item borders apart: without it "1", "23" and "12", "3" would both give
    // "123".
    for (const std::string& item : t.waitItems) sig += item + "\n";
    if (sig != waitSig_) {
        waitSig_ = sig;
        sendMsg(wait, CB_RESETCONTENT);
        for (const std::string& item : t.waitItems) comboAdd(wait, item);
        // Replaced together with the items, because chooseWait uses the drop-down's index to look
        // up the minutes here.
        waitMinutes_ = t.waitMinutes;
    }
    // Must follow the refill, which clears the selection.
    if (sendMsg(wait, CB_GETCURSEL) != t.waitIndex) sendMsg(wait, CB_SETCURSEL, static_cast<WPARAM>(t.waitIndex));
    for (controlId id : {controlId::ceilingLabel, controlId::ceilingChoice, controlId::waitLabel, controlId::waitChoice})
        enable(controls_[id], t.homeSettingsEnabled);
}

void detailsWindow::chooseCeiling() {
    const auto idx = selectedItem(controls_[controlId::ceilingChoice], CB_GETCURSEL, modeItems().size());
    if (!idx) return;
    // settle refreshes whether or not the change succeeded, so the drop-down returns to the value
    // the state's snapshot gives.
    settle(ctx_.s->setModeCeiling(modeOfItem(static_cast<long>(*idx))), "mode ceiling");
}

void detailsWindow::chooseWait() {
    const auto idx = selectedItem(controls_[controlId::waitChoice], CB_GETCURSEL, waitMinutes_.size());
    if (!idx) return;
    settle(ctx_.s->setApprovalTimeout(waitMinutes_[*idx]), "approval waiting time");
}

}  // namespace korvane
