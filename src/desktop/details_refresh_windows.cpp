// Brings the details window up to date. The history list and the log are
// rewritten only when they changed, so a selection there survives refreshes.
#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"

namespace korvane {

void gui::refresh() {
    if (!detailsHwnd) return;
    viewInput in = readView(*s, true);
    detailsTexts t = detailsView(in, s->detection());
    setText(details[controlId::detailsStatus], t.status);
    setText(details[controlId::agents], t.agents);
    setText(details[controlId::identities], t.identities);
    setText(details[controlId::providerLine], t.provider);
    setText(details[controlId::requestCounters], t.requests);
    setText(details[controlId::tokenCounters], t.tokens);
    enable(details[controlId::start], t.startEnabled);
    enable(details[controlId::stop], t.stopEnabled);
    enable(details[controlId::ask], t.askEnabled);
    enable(details[controlId::cancel], cancelEnabled());
    // One enrolment at a time: the button waits for the one this window started too.
    enable(details[controlId::enrol], t.enrolEnabled && !enrolStarted.load());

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

void gui::showDetails() {
    auto records = s->snapshot(viewHistory).records;
    intptr_t idx = sendMsg(details[controlId::history], LB_GETCURSEL);
    if (idx < 0 || static_cast<size_t>(idx) >= records.size()) return;
    setText(details[controlId::record], recordDetailsText(records[static_cast<size_t>(idx)]));
}

}  // namespace korvane
