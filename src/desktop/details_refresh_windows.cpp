// Brings the details window up to date. The lists, the thread and the log are
// rewritten only when they changed, so a selection or a scrolled-back thread
// survives refreshes.
#include <thread>
#include <utility>

#include "desktop/background_tasks.hpp"
#include "desktop/details_window_windows.hpp"
#include "desktop/view_text.hpp"

namespace korvane {

void detailsWindow::refresh() {
    if (!hwnd_) return;
    stateView in = ctx_.s->snapshot(detailsViewParts);
    detailsTexts t = detailsView(in);
    setText(controls_[controlId::detailsStatus], t.status);
    setText(controls_[controlId::agents], t.agents);
    setText(controls_[controlId::identities], t.identities);
    setText(controls_[controlId::providerLine], t.provider);
    setText(controls_[controlId::requestCounters], t.requests);
    setText(controls_[controlId::tokenCounters], t.tokens);
    setText(controls_[controlId::detailsHome], t.home);
    setChecked(controls_[controlId::resumeProvider], t.resumeProvider);
    setChecked(controls_[controlId::startWithSystem], t.startWithSystem);
    setChecked(controls_[controlId::codexOutsideGit], t.codexOutsideGit);
    enable(controls_[controlId::start], t.startEnabled);
    enable(controls_[controlId::stop], t.stopEnabled);
    const bool followUpOpen = refreshConversations(in);
    enable(controls_[controlId::ask], t.askEnabled && followUpOpen);
    enable(controls_[controlId::cancel], asked_.canCancel());
    // One enrolment at a time: the button waits for the one this window started too.
    enable(controls_[controlId::enrol], t.enrolEnabled && !enrolling_.load());
    refreshTrust(t.trust);
    refreshHomeSettings(t);
    refreshApprovals(in, in.conversations);

    if (t.histSig != histSig_) {
        histSig_ = t.histSig;
        HWND list = controls_[controlId::history];
        sendMsg(list, LB_RESETCONTENT);
        for (const RequestRecord& r : in.records) sendMsgStr(list, LB_ADDSTRING, r.line());
    }
    if (t.logText != logSig_) {
        logSig_ = t.logText;
        setText(controls_[controlId::log], t.logText);
    }
}

void detailsWindow::settle(const Status& done, std::string_view what) {
    if (!done) ctx_.s->logf(std::string(what) + ": " + done.error().message());
    refresh();
}

bool detailsWindow::refreshConversations(const stateView& in) {
    if (std::string asked = asked_.takeConversation(); !asked.empty()) shownConversation_ = std::move(asked);
    std::optional<conversation> shown;
    // A conversation deleted meanwhile leaves the next question to start a new one.
    if (!shownConversation_.empty() && !(shown = ctx_.s->conversations().find(shownConversation_)))
        shownConversation_.clear();
    conversationTexts t = conversationView(in.conversations, shown, live_, in.now, in.home);

    HWND list = controls_[controlId::conversations];
    if (t.listSig != conversationsSig_) {
        conversationsSig_ = t.listSig;
        sendMsg(list, LB_RESETCONTENT);
        for (const std::string& line : t.lines) sendMsgStr(list, LB_ADDSTRING, line);
        conversationIds_ = std::move(t.ids);
    }
    // -1 clears the selection.
    if (sendMsg(list, LB_GETCURSEL) != t.selected) sendMsg(list, LB_SETCURSEL, static_cast<WPARAM>(t.selected));
    setText(controls_[controlId::conversationHeading], t.heading);
    if (t.thread != threadSig_) {
        threadSig_ = t.thread;
        setText(controls_[controlId::thread], t.thread);
        // The newest turn is the one to read.
        scrollToEnd(controls_[controlId::thread]);
    }
    // Set when another conversation is shown; in between the choice is the user's.
    if (modeSetFor_ != shownConversation_) {
        modeSetFor_ = shownConversation_;
        sendMsg(controls_[controlId::askMode], CB_SETCURSEL, static_cast<WPARAM>(t.modeIndex));
    }
    enable(controls_[controlId::askAgent], t.newFieldsEnabled);
    enable(controls_[controlId::askFolder], t.newFieldsEnabled);
    if (!t.unfinishedJob.empty()) followTurn(t.unfinishedJob);
    return t.unfinishedJob.empty();
}

void detailsWindow::followTurn(const std::string& job) {
    // The ask task follows its own question.
    if (asked_.follows(job)) return;
    if (job == followedTurn_) return;
    followedTurn_ = job;
    // A turn asked before this program started, or whose ask task gave up,
    // moves only when someone reads its job.
    std::thread([st = ctx_.s, job] { followJob(st, job, [&st](std::string, bool) { st->notifyChange(); }); }).detach();
}

void detailsWindow::showDetails() {
    auto records = ctx_.s->snapshot(viewHistory).records;
    intptr_t idx = sendMsg(controls_[controlId::history], LB_GETCURSEL);
    if (idx < 0 || static_cast<size_t>(idx) >= records.size()) return;
    setText(controls_[controlId::record], recordDetailsText(records[static_cast<size_t>(idx)]));
}

}  // namespace korvane
