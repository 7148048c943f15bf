// The details window's approval card (the requests of the home PC's agent
// that wait for this client) and, on a home PC, its approval settings. What
// they show comes from view_text; what they do are the state's verbs.
#include <thread>

#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

void gui::refreshApprovals(const stateView& in, const std::vector<conversationSummary>& list) {
    const approvalCardTexts t = approvalCardView(in.approvals, cardRequest, list, in.now);
    cardJob = t.jobID;
    cardRequest = t.requestID;
    cardIsQuestion = !t.answers.empty();
    if (t.sig != cardSig) {
        cardSig = t.sig;
        setText(details[controlId::approvalHeading], t.heading);
        setText(details[controlId::approvalBody], t.body);
        setText(details[controlId::approvalReason], t.reason);
        HWND answers = details[controlId::approvalAnswer];
        sendMsg(answers, CB_RESETCONTENT);
        for (const std::string& a : t.answers) comboAdd(answers, a);
        sendMsg(answers, CB_SETCURSEL, 0);
        // A new request is read from its start.
        sendMsg(details[controlId::approvalBody], EM_SETSEL, 0, 0);
        sendMsg(details[controlId::approvalBody], EM_SCROLLCARET);
    }
    const bool open = t.shown && !deciding.load();
    enable(details[controlId::allow], open);
    enable(details[controlId::deny], open);
    // A question is answered, not allowed for the rest of the session.
    enable(details[controlId::allowConversation], open && !cardIsQuestion);
    enable(details[controlId::approvalAnswer], open && cardIsQuestion);
    enable(details[controlId::previousApproval], t.canStepBack);
    enable(details[controlId::nextApproval], t.canStepOn);
    if (t.shown != cardShown) {
        cardShown = t.shown;
        layOutAgain();
    }
}

void gui::decide(verdict v) {
    if (cardRequest.empty() || deciding.exchange(true)) return;
    approvalDecision d;
    d.what = v;
    if (cardIsQuestion && v != verdict::deny) d.answers.push_back(comboText(details[controlId::approvalAnswer]));
    for (controlId id : {controlId::allow, controlId::deny, controlId::allowConversation})
        enable(details[id], false);
    // The decision is signed, sealed and posted to the relay: never on the window thread.
    std::thread([st = s, job = cardJob, request = cardRequest, d] {
        if (auto r = st->decideApproval(job, request, d); !r)
            st->logf(std::string("decision ") + verdictName(d.what) + " on job " + job + ": " + r.error().message());
        g->deciding = false;
        st->notifyChange();
    }).detach();
}

void gui::stepApproval(int step) {
    cardRequest = steppedApproval(s->snapshot().approvals, cardRequest, step);
    refresh();
}

void gui::refreshHomeSettings(const detailsTexts& t) {
    HWND ceiling = details[controlId::ceilingChoice];
    if (sendMsg(ceiling, CB_GETCURSEL) != t.ceilingIndex) sendMsg(ceiling, CB_SETCURSEL, static_cast<WPARAM>(t.ceilingIndex));
    HWND wait = details[controlId::waitChoice];
    std::string sig;
    for (const std::string& item : t.waitItems) sig += item + "\n";
    if (sig != waitSig) {
        waitSig = sig;
        sendMsg(wait, CB_RESETCONTENT);
        for (const std::string& item : t.waitItems) comboAdd(wait, item);
        waitMinutes = t.waitMinutes;
    }
    if (sendMsg(wait, CB_GETCURSEL) != t.waitIndex) sendMsg(wait, CB_SETCURSEL, static_cast<WPARAM>(t.waitIndex));
    for (controlId id : {controlId::ceilingLabel, controlId::ceilingChoice, controlId::waitLabel, controlId::waitChoice})
        enable(details[id], t.homeSettingsEnabled);
}

void gui::chooseCeiling() {
    const auto idx = selectedItem(details[controlId::ceilingChoice], CB_GETCURSEL, modeItems().size());
    if (!idx) return;
    settle(s->setModeCeiling(modeOfItem(static_cast<long>(*idx))), "mode ceiling");
}

void gui::chooseWait() {
    const auto idx = selectedItem(details[controlId::waitChoice], CB_GETCURSEL, waitMinutes.size());
    if (!idx) return;
    settle(s->setApprovalTimeout(waitMinutes[*idx]), "approval waiting time");
}

}  // namespace korvane
