// The details window's trust section: invites, the trusted clients and the
// setting on a home PC, the pinned home PC on a client. What it shows comes
// from trustView; what it does are the state's trust verbs.
#include "app/state.hpp"
#include "desktop/details_layout.hpp"
#include "desktop/details_window_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "protocol/invite.hpp"

namespace korvane {

using namespace win32;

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
    // Once its invite is used (or has expired) the code has done its work and
    // the history comes back.
    if (inviteCode_.size > 0 && !t.inviteOpen) {
        inviteCode_ = {};
        setText(controls_[controlId::inviteLink], "");
        layOutAgain();
    }
    // Only an invite is worth copying, not why there is none.
    enable(controls_[controlId::copyInvite], looksLikeInvite(getText(controls_[controlId::inviteText])));
}

void detailsWindow::inviteClient() {
    // Made and saved on this PC; only whether the relay serves the web client
    // is asked of it, for the link.
    auto made = ctx_.s->createInvite();
    setText(controls_[controlId::inviteText], inviteFieldText(made));
    inviteCode_ = made ? made->qr : qrMatrix{};
    setText(controls_[controlId::inviteLink], made ? made->link : "");
    layOutAgain();
    refresh();
}

void detailsWindow::copyField(controlId id) {
    HWND field = controls_[id];
    sendMsg(field, EM_SETSEL, 0, -1);
    sendMsg(field, WM_COPY);
}

LRESULT detailsWindow::drawInviteCode(LPARAM item) {
    const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(item);
    RECT box = di->rcItem;
    pFillRect(di->hDC, &box, ctx_.look.codeLight());
    if (inviteCode_.size == 0) return TRUE;
    const int quiet = qrMatrix::quietZone;
    const codeFit fit = fitCode(box.right - box.left, box.bottom - box.top, inviteCode_.size + 2 * quiet);
    HBRUSH dark = ctx_.look.codeDark();
    for (int y = 0; y < inviteCode_.size; ++y) {
        // One rectangle a run of dark modules: far fewer calls than one a module.
        for (int x = 0; x < inviteCode_.size;) {
            if (!inviteCode_.at(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < inviteCode_.size && inviteCode_.at(end, y)) ++end;
            const int left = box.left + fit.x + (quiet + x) * fit.module;
            const int top = box.top + fit.y + (quiet + y) * fit.module;
            RECT run{left, top, left + (end - x) * fit.module, top + fit.module};
            pFillRect(di->hDC, &run, dark);
            x = end;
        }
    }
    return TRUE;
}

void detailsWindow::removeSelectedClient() {
    const auto idx = selectedItem(controls_[controlId::trustedClients], LB_GETCURSEL, trustedKeys_.size());
    if (!idx) return;
    settle(ctx_.s->removeTrustedClient(trustedKeys_[*idx]), "remove trusted client");
}

}  // namespace korvane
