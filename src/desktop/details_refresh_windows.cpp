// Brings the details window up to date. The history list and the log are
// rewritten only when they changed, so a selection there survives refreshes.
#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"

namespace korvane {

void gui::refresh() {
    if (!detailsHwnd) return;
    viewInput in = readView(*s, true);
    detailsTexts t = detailsView(in, s->detection());
    setText(ctrl[idDStatus], t.status);
    setText(ctrl[idAgents], t.agents);
    setText(ctrl[idIdentities], t.identities);
    setText(ctrl[idProvLine], t.provider);
    setText(ctrl[idReqCounters], t.requests);
    setText(ctrl[idTokCounters], t.tokens);
    enable(ctrl[idStart], t.startEnabled);
    enable(ctrl[idStop], t.stopEnabled);
    enable(ctrl[idAsk], t.askEnabled);
    // One enrolment at a time: the button waits for the one this window started too.
    enable(ctrl[idEnrol], t.enrolEnabled && !enrolStarted.load());

    if (t.histSig != histSig) {
        histSig = t.histSig;
        HWND list = ctrl[idHistory];
        sendMsg(list, LB_RESETCONTENT);
        for (const RequestRecord& r : in.records) sendMsgStr(list, LB_ADDSTRING, r.line());
    }
    if (t.logText != logSig) {
        logSig = t.logText;
        setText(ctrl[idLog], t.logText);
    }
}

void gui::showDetails() {
    auto records = s->snapshot(viewHistory).records;
    intptr_t idx = sendMsg(ctrl[idHistory], LB_GETCURSEL);
    if (idx < 0 || static_cast<size_t>(idx) >= records.size()) return;
    setText(ctrl[idRecord], recordDetailsText(records[static_cast<size_t>(idx)]));
}

}  // namespace korvane
