// The details window's trust section: invites, the trusted clients and the
// setting on a home PC, the pinned home PC on a client. What it shows comes
// from trustView; what it does are the state's trust verbs.
#include "app/state.hpp"
#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"
#include "protocol/invite.hpp"

namespace korvane {

void gui::refreshTrust(const trustTexts& t) {
    setText(details[controlId::homeCode], t.homeCode);
    setText(details[controlId::clientsState], t.clientsState);
    setText(details[controlId::pinnedHome], t.pinned);
    setChecked(details[controlId::requireTrusted], t.requireTrusted);
    enable(details[controlId::invite], t.provider);
    enable(details[controlId::requireTrusted], t.provider);
    HWND list = details[controlId::trustedClients];
    if (t.clientsSig != trustedSig) {
        trustedSig = t.clientsSig;
        sendMsg(list, LB_RESETCONTENT);
        for (const std::string& line : t.clients) sendMsgStr(list, LB_ADDSTRING, line);
        trustedKeys = t.keys;
    }
    enable(list, t.provider);
    enable(details[controlId::removeClient], t.provider && sendMsg(list, LB_GETCURSEL) >= 0);
    // Only an invite is worth copying, not why there is none.
    enable(details[controlId::copyInvite], looksLikeInvite(getText(details[controlId::inviteText])));
}

void gui::inviteClient() {
    // Made and saved on this PC alone: no round trip to wait for.
    setText(details[controlId::inviteText], inviteFieldText(s->createInvite()));
    refresh();
}

void gui::copyInvite() {
    HWND field = details[controlId::inviteText];
    // The whole text, selected so that the user sees what was copied.
    sendMsg(field, EM_SETSEL, 0, -1);
    sendMsg(field, WM_COPY);
}

void gui::removeSelectedClient() {
    const auto idx = selectedItem(details[controlId::trustedClients], LB_GETCURSEL, trustedKeys.size());
    if (!idx) return;
    settle(s->removeTrustedClient(trustedKeys[*idx]), "remove trusted client");
}

}  // namespace korvane
