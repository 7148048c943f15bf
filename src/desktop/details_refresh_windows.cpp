// Brings the details window up to date. The lists, the thread and the log are
// rewritten only when they changed, so a selection or a scrolled-back thread
// survives refreshes.
#include <thread>
#include <utility>

#include "desktop/background_tasks.hpp"
#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"

namespace korvane {

void gui::refresh() {
    if (!detailsHwnd) return;
    stateView in = s->snapshot(detailsViewParts);
    detailsTexts t = detailsView(in);
    setText(details[controlId::detailsStatus], t.status);
    setText(details[controlId::agents], t.agents);
    setText(details[controlId::identities], t.identities);
    setText(details[controlId::providerLine], t.provider);
    setText(details[controlId::requestCounters], t.requests);
    setText(details[controlId::tokenCounters], t.tokens);
    setText(details[controlId::detailsHome], t.home);
    setChecked(details[controlId::resumeProvider], t.resumeProvider);
    setChecked(details[controlId::startWithSystem], t.startWithSystem);
    setChecked(details[controlId::codexOutsideGit], t.codexOutsideGit);
    enable(details[controlId::start], t.startEnabled);
    enable(details[controlId::stop], t.stopEnabled);
    const bool followUpOpen = refreshConversations(in);
    enable(details[controlId::ask], t.askEnabled && followUpOpen);
    enable(details[controlId::cancel], cancelEnabled());
    // One enrolment at a time: the button waits for the one this window started too.
    enable(details[controlId::enrol], t.enrolEnabled && !enrolStarted.load());
    refreshTrust(t.trust);
    refreshHomeSettings(t);
    refreshApprovals(in, in.conversations);

    if (t.histSig != histSig) {
        histSig = t.histSig;
        HWND list = details[controlId::history];
        sendMsg(list, LB_RESETCONTENT);
        for (const RequestRecord& r : in.records) sendMsgStr(list, LB_ADDSTRING, r.line());
    }
    if (t.logText != logSig) {
        logSig = t.logText;
        setText(details[controlId::log], t.logText);
    }
}

void gui::settle(const Status& done, std::string_view what) {
    if (!done) s->logf(std::string(what) + ": " + done.error().message());
    refresh();
}

bool gui::refreshConversations(const stateView& in) {
    {
        std::lock_guard lk(askMu);
        if (!askConversation.empty()) shownConversation = std::exchange(askConversation, {});
    }
    std::optional<conversation> shown;
    // A conversation deleted meanwhile leaves the next question to start a new one.
    if (!shownConversation.empty() && !(shown = s->conversations().find(shownConversation))) shownConversation.clear();
    conversationTexts t = conversationView(in.conversations, shown, live, in.now, in.home);

    HWND list = details[controlId::conversations];
    if (t.listSig != conversationsSig) {
        conversationsSig = t.listSig;
        sendMsg(list, LB_RESETCONTENT);
        for (const std::string& line : t.lines) sendMsgStr(list, LB_ADDSTRING, line);
        conversationIds = std::move(t.ids);
    }
    // -1 clears the selection.
    if (sendMsg(list, LB_GETCURSEL) != t.selected) sendMsg(list, LB_SETCURSEL, static_cast<WPARAM>(t.selected));
    setText(details[controlId::conversationHeading], t.heading);
    if (t.thread != threadSig) {
        threadSig = t.thread;
        setText(details[controlId::thread], t.thread);
        // The newest turn is the one to read.
        scrollToEnd(details[controlId::thread]);
    }
    // Set when another conversation is shown; in between the choice is the user's.
    if (modeSetFor != shownConversation) {
        modeSetFor = shownConversation;
        sendMsg(details[controlId::askMode], CB_SETCURSEL, static_cast<WPARAM>(t.modeIndex));
    }
    enable(details[controlId::askAgent], t.newFieldsEnabled);
    enable(details[controlId::askFolder], t.newFieldsEnabled);
    if (!t.unfinishedJob.empty()) followTurn(t.unfinishedJob);
    return t.unfinishedJob.empty();
}

void gui::followTurn(const std::string& job) {
    {
        // The ask task follows its own question.
        std::lock_guard lk(askMu);
        if (job == askJob) return;
    }
    if (job == followedTurn) return;
    followedTurn = job;
    // A turn asked before this program started, or whose ask task gave up,
    // moves only when someone reads its job.
    std::thread([st = s, job] {
        followJob(st, job, [&st](std::string, bool) { st->notifyChange(); });
    }).detach();
}

void gui::showDetails() {
    auto records = s->snapshot(viewHistory).records;
    intptr_t idx = sendMsg(details[controlId::history], LB_GETCURSEL);
    if (idx < 0 || static_cast<size_t>(idx) >= records.size()) return;
    setText(details[controlId::record], recordDetailsText(records[static_cast<size_t>(idx)]));
}

}  // namespace korvane
