// The details window's trust section: invites, the trusted clients and the
// setting on a home PC, the pinned home PC on a client. What it shows comes
// from trustView; what it does are the state's trust verbs.
#include "app/state.hpp"
#include "desktop/details_window_windows.hpp"
#include "desktop/view_text.hpp"
#include "protocol/invite.hpp"

namespace korvane {

void detailsWindow::refreshTrust(const trustTexts& t) {
    setText(controls_[controlId::homeCode], t.homeCode);
    setText(controls_[controlId::clientsState], t.clientsState);
    setText(controls_[controlId::pinnedHome], t.pinned);
    setChecked(controls_[controlId::requireTrusted], t.requireTrusted);
    enable(controls_[controlId::invite], t.provider);
    enable(controls_[controlId::requireTrusted], t.provider);
    HWND list = controls_[controlId::trustedClients];
    if (t.clientsSig != trustedSig_) {
        trustedSig_ = t.clientsSig;
        sendMsg(list, LB_RESETCONTENT);
        for (const std::string& line : t.clients) sendMsgStr(list, LB_ADDSTRING, line);
        trustedKeys_ = t.keys;
    }
    enable(list, t.provider);
    enable(controls_[controlId::removeClient], t.provider && sendMsg(list, LB_GETCURSEL) >= 0);
    // Only an invite is worth copying, not why there is none.
    enable(controls_[controlId::copyInvite], looksLikeInvite(getText(controls_[controlId::inviteText])));
}

void detailsWindow::inviteClient() {
    // Made and saved on this PC alone: no round trip to wait for.
    setText(controls_[controlId::inviteText], inviteFieldText(ctx_.s->createInvite()));
    refresh();
}

void detailsWindow::copyInvite() {
    HWND field = controls_[controlId::inviteText];
    // The whole text, selected so that the user sees what was copied.
    sendMsg(field, EM_SETSEL, 0, -1);
    sendMsg(field, WM_COPY);
}

void detailsWindow::removeSelectedClient() {
    const auto idx = selectedItem(controls_[controlId::trustedClients], LB_GETCURSEL, trustedKeys_.size());
    if (!idx) return;
    settle(ctx_.s->removeTrustedClient(trustedKeys_[*idx]), "remove trusted client");
}

}  // namespace korvane
