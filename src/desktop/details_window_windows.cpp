// The details window: enrolment form, provider controls, request history, the
// form for asking the home PC, and the activity log.
#include <mutex>
#include <thread>

#include "base/strings.hpp"
#include "desktop/background_tasks.hpp"
#include "desktop/gui_windows.hpp"
#include "desktop/view_text.hpp"
#include "desktop/win32_procs_windows.hpp"
#include "platform/system.hpp"

namespace korvane {

using namespace win32;

namespace {

// Lines whose length depends on outside text (server address, tokens, folder)
// end in an ellipsis instead of wrapping half a line into the row below.
constexpr DWORD oneLine = SS_ENDELLIPSIS;
constexpr DWORD editStyle = 0x00810000;
constexpr DWORD passwordStyle = editStyle | ES_PASSWORD;
constexpr DWORD multiStyle = 0x00A10044;
constexpr DWORD readOnlyMulti = multiStyle | ES_READONLY;
constexpr DWORD dropDown = 0x00010003;
constexpr DWORD listStyle = 0x00A10001;
constexpr DWORD pushStyle = 0x00010000;
constexpr DWORD checkStyle = 0x00010003;

}  // namespace

LRESULT CALLBACK detailsWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        g->detailsHwnd = w;
        g->buildControls(w);
        g->refresh();
        return 0;
    case WM_DESTROY:
        g->detailsHwnd = nullptr;
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case idEnrol: g->enroll(); break;
        case idStart:
            if (auto st = g->s->startProvider(checked(g->ctrl[idMock])); !st)
                g->s->logf("start provider: " + st.error().message());
            break;
        case idStop: g->s->stopProvider(); break;
        case idHistory:
            if (HIWORD(wp) == LBN_SELCHANGE) g->showDetails();
            break;
        case idAsk: g->ask(); break;
        case idReset: g->s->resetStatistics(); break;
        default: break;
        }
        return 0;
    default:
        if (auto handled = sharedWindowMessage(w, msg, wp, lp)) return *handled;
        break;
    }
    return pDefWindowProc(w, msg, wp, lp);
}

void gui::buildControls(HWND w) {
    HFONT font = appFont();
    auto add = [&](const wchar_t* cls, const char* text, DWORD style, int x, int y, int cx, int cy, int id) {
        return makeChild(w, ctrl, cls, text, style, x, y, cx, cy, id, font);
    };
    auto combo = [&](int id, int x, int y, int cx, std::initializer_list<const char*> items) {
        HWND c = add(comboClass, "", dropDown, x, y, cx, 120, id);
        for (const char* item : items) comboAdd(c, item);
        sendMsg(c, CB_SETCURSEL, 0);
    };
    add(staticClass, "korvane — provider + client in one app", 0, 16, 10, 500, 20, 0);
    add(staticClass, "", oneLine, 16, 38, 970, 20, idDStatus);
    add(staticClass,
        "Transport: built-in relay (outbound TLS + end-to-end encryption) — no WireGuard, no admin rights", 0, 16,
        58, 970, 20, idTransport);
    add(staticClass, "", oneLine, 16, 78, 970, 20, idAgents);
    add(staticClass, "Mesh server", 0, 16, 108, 110, 20, 0);
    add(editClass, defaultRelayServer, editStyle, 130, 106, 300, 24, idServer);
    add(staticClass, "Mesh ID", 0, 450, 108, 60, 20, 0);
    add(editClass, "", editStyle, 515, 106, 210, 24, idMesh);
    add(staticClass, "Pairing / bundle", 0, 730, 108, 100, 20, 0);
    add(editClass, "", passwordStyle, 835, 106, 155, 24, idPairing);
    add(staticClass, "Role", 0, 16, 138, 110, 20, 0);
    combo(idRole, 130, 136, 300, {"Provider — home PC (runs agents)", "Client — asks the home PC"});
    add(staticClass, "Work folder", 0, 450, 138, 90, 20, 0);
    add(editClass, "", editStyle, 545, 136, 280, 24, idWorkDir);
    add(staticClass, "Agent", 0, 835, 138, 45, 20, 0);
    combo(idBackend, 880, 136, 110, {"claude", "codex", "antigravity"});
    add(buttonClass, "Enrol this PC", pushStyle, 16, 166, 150, 28, idEnrol);
    add(staticClass, "", oneLine, 180, 170, 810, 20, idIdentities);
    add(buttonClass, "▶ Start provider", pushStyle, 16, 204, 160, 32, idStart);
    add(buttonClass, "■ Stop", pushStyle, 186, 204, 90, 32, idStop);
    add(buttonClass, "Mock mode (test)", checkStyle, 290, 208, 150, 24, idMock);
    add(staticClass, "", oneLine, 450, 210, 540, 20, idProvLine);
    add(staticClass, "", 0, 16, 242, 970, 22, idReqCounters);
    add(staticClass, "", 0, 16, 264, 970, 22, idTokCounters);
    add(staticClass, "Requests (newest first) — click for details", 0, 16, 292, 400, 20, 0);
    add(listClass, "", listStyle, 16, 314, 560, 150, idHistory);
    add(editClass, "Select a request to see full details (job id, folder, tokens, duration, error).", readOnlyMulti,
        590, 314, 400, 150, idRecord);
    add(staticClass, "Ask your home PC — agent:", 0, 16, 474, 170, 20, 0);
    combo(idAskAgent, 190, 472, 140, {"home default", "claude", "codex", "antigravity"});
    add(staticClass, "Folder on home PC:", 0, 345, 474, 125, 20, 0);
    add(editClass, "", editStyle, 475, 472, 300, 24, idAskFolder);
    add(buttonClass, "Ask", pushStyle, 790, 470, 90, 28, idAsk);
    add(buttonClass, "Reset stats", pushStyle, 890, 470, 100, 28, idReset);
    add(editClass, "", multiStyle, 16, 500, 974, 62, idPrompt);
    add(editClass, "Answers appear here.", readOnlyMulti, 16, 568, 974, 82, idAnswer);
    add(staticClass, "Log", 0, 16, 654, 60, 20, 0);
    add(editClass, "", readOnlyMulti, 16, 674, 974, 46, idLog);

    const appConfig cfg = s->snapshot().cfg;
    if (!cfg.Server.empty()) setText(ctrl[idServer], cfg.Server);
    if (!cfg.MeshID.empty()) setText(ctrl[idMesh], cfg.MeshID);
    if (!cfg.WorkDir.empty()) setText(ctrl[idWorkDir], cfg.WorkDir);
}

void gui::enroll() {
    enrollRequest req;
    req.Role = enrollRoleFor(static_cast<long>(sendMsg(ctrl[idRole], CB_GETCURSEL)));
    req.Server = getText(ctrl[idServer]);
    req.MeshID = getText(ctrl[idMesh]);
    req.Pairing = getText(ctrl[idPairing]);
    req.WorkDir = getText(ctrl[idWorkDir]);
    req.Backend = comboText(ctrl[idBackend]);
    req.Name = platform::hostname();
    if (enrolStarted.exchange(true)) return;
    enable(ctrl[idEnrol], false);
    std::thread([st = s, req] {
        enrollFromForm(st, req);
        g->enrolStarted = false;
        st->notifyChange();
    }).detach();
}

void gui::ask() {
    std::string prompt = getText(ctrl[idPrompt]);
    if (isBlank(prompt)) return;
    std::string backend = askBackendName(comboText(ctrl[idAskAgent]));
    std::string folder = getText(ctrl[idAskFolder]);
    setText(ctrl[idAnswer], "Waiting for the home PC…");
    std::thread([st = s, prompt, folder, backend] {
        askUntilAnswered(st, prompt, folder, backend, [](std::string text) { g->pushAnswer(std::move(text)); });
    }).detach();
}

void gui::pushAnswer(std::string text) {
    answerMu.tryPush(std::move(text));
    s->notifyChange();
}

}  // namespace korvane
