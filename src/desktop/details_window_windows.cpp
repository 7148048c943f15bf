// The details window: enrolment form, provider controls, request history, the
// conversations with the home PC and the form for asking it, and the activity log.
#include <initializer_list>
#include <thread>

#include "agents/agent_tools.hpp"
#include "agents/backends.hpp"
#include "base/strings.hpp"
#include "desktop/background_tasks.hpp"
#include "desktop/details_layout.hpp"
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
bool isDropDown(controlId id) {
    using enum controlId;
    return id == role || id == backend || id == askAgent || id == askMode || id == ceilingChoice || id == waitChoice ||
           id == approvalAnswer;
}

}  // namespace

LRESULT CALLBACK detailsWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        g->detailsScale = createdScale(lp);
        g->detailsHwnd = w;
        g->buildControls(w);
        g->refresh();
        return 0;
    case WM_DESTROY:
        // A details window made later starts from nothing.
        g->detailsHwnd = nullptr;
        g->details.clear();
        g->histSig.clear();
        g->logSig.clear();
        g->conversationsSig.clear();
        g->threadSig.clear();
        g->trustedSig.clear();
        g->trustedKeys.clear();
        g->cardSig.clear();
        g->waitSig.clear();
        g->cardShown = false;
        g->modeSetFor.reset();
        return 0;
    case WM_SIZE:
        if (wp != SIZE_MINIMIZED && g->detailsHwnd == w) g->layOut(LOWORD(lp), HIWORD(lp));
        return 0;
    case WM_DPICHANGED: {
        g->detailsScale = scaleForNewDpi(g->detailsScale, wp);
        g->applyDetailsFonts();
        moveToSuggested(w, lp);
        // Laid out again where the move kept the size and sent no WM_SIZE.
        g->layOutAgain();
        return 0;
    }
    case WM_COMMAND:
        switch (static_cast<controlId>(LOWORD(wp))) {
        case controlId::enrol: g->enroll(); break;
        case controlId::start:
            if (auto st = g->s->startProvider(checked(g->details[controlId::mock])); !st)
                g->s->logf("start provider: " + st.error().message());
            break;
        case controlId::stop: g->s->stopProvider(); break;
        case controlId::resumeProvider:
            g->settle(g->s->setResumeProvider(checked(g->details[controlId::resumeProvider])), "resume provider at start");
            break;
        case controlId::startWithSystem:
            // A failure is in the log; the refresh shows the entry as it stands.
            (void)g->s->setStartWithSystem(checked(g->details[controlId::startWithSystem]));
            g->refresh();
            break;
        case controlId::codexOutsideGit:
            g->settle(g->s->setCodexOutsideGit(checked(g->details[controlId::codexOutsideGit])), kCodexOutsideGitSetting);
            break;
        case controlId::invite: g->inviteClient(); break;
        case controlId::copyInvite: g->copyInvite(); break;
        case controlId::removeClient: g->removeSelectedClient(); break;
        case controlId::trustedClients:
            // Remove acts on the selected client: the refresh enables it.
            if (HIWORD(wp) == LBN_SELCHANGE) g->refresh();
            break;
        case controlId::requireTrusted:
            g->settle(g->s->requireTrustedClients(checked(g->details[controlId::requireTrusted])), "require trusted clients");
            break;
        case controlId::history:
            if (HIWORD(wp) == LBN_SELCHANGE) g->showDetails();
            break;
        case controlId::conversations:
            if (HIWORD(wp) == LBN_SELCHANGE) {
                if (auto idx = selectedItem(g->details[controlId::conversations], LB_GETCURSEL,
                                            g->conversationIds.size()))
                    g->showConversation(g->conversationIds[*idx]);
            }
            break;
        case controlId::newConversation: g->showConversation({}); break;
        case controlId::ask: g->ask(); break;
        case controlId::cancel: g->cancelAsk(); break;
        case controlId::reset: g->s->resetStatistics(); break;
        case controlId::allow: g->decide(verdict::allow); break;
        case controlId::deny: g->decide(verdict::deny); break;
        case controlId::allowConversation: g->decide(verdict::allowForConversation); break;
        case controlId::previousApproval: g->stepApproval(-1); break;
        case controlId::nextApproval: g->stepApproval(1); break;
        case controlId::ceilingChoice:
            if (HIWORD(wp) == CBN_SELCHANGE) g->chooseCeiling();
            break;
        case controlId::waitChoice:
            if (HIWORD(wp) == CBN_SELCHANGE) g->chooseWait();
            break;
        default: break;
        }
        return 0;
    default:
        if (auto handled = sharedWindowMessage(w, msg, wp, lp)) return *handled;
        break;
    }
    return pDefWindowProcW(w, msg, wp, lp);
}

void gui::buildControls(HWND w) {
    auto add = [&](const controlKind& kind, controlArgs a) {
        a.parent = w;
        return createControl(details, kind, a);
    };
    auto dropDown = [&](controlArgs a, const std::vector<std::string>& items) {
        HWND c = add(dropDownKind, a);
        for (const std::string& item : items) comboAdd(c, item);
        sendMsg(c, CB_SETCURSEL, 0);
    };
    using enum controlId;
    // layOut places every control, by the window's size and DPI.
    add(labelKind, {.id = headerLabel, .text = "korvane — provider + client in one app"});
    add(labelKind, {.id = detailsHome, .style = oneLine});
    add(labelKind, {.id = detailsStatus, .style = oneLine});
    add(labelKind, {.id = transport,
                    .text = "Transport: built-in relay (outbound TLS + end-to-end encryption) — no WireGuard, "
                            "no admin rights"});
    add(labelKind, {.id = agents, .style = oneLine});
    add(labelKind, {.id = ceilingLabel, .text = "the most a remote question may do here"});
    HWND ceiling = add(dropDownKind, {.id = ceilingChoice});
    for (const std::string& item : modeItems()) comboAdd(ceiling, item);
    add(labelKind, {.id = waitLabel, .text = "a request waits"});
    add(dropDownKind, {.id = waitChoice});
    add(labelKind, {.id = serverLabel, .text = "Mesh server"});
    add(editKind, {.id = server, .text = defaultRelayServer});
    add(labelKind, {.id = meshLabel, .text = "Mesh ID"});
    add(editKind, {.id = mesh});
    add(labelKind, {.id = pairingLabel, .text = "Pairing / bundle"});
    add(editKind, {.id = pairing, .style = ES_PASSWORD});
    add(labelKind, {.id = roleLabel, .text = "Role"});
    dropDown({.id = role}, {"Provider — home PC (runs agents)", "Client — asks the home PC"});
    add(labelKind, {.id = workDirLabel, .text = "Work folder"});
    add(editKind, {.id = workDir});
    add(labelKind, {.id = backendLabel, .text = "Agent"});
    dropDown({.id = backend}, toolChoices());
    add(buttonKind, {.id = enrol, .text = "Enrol this PC"});
    add(labelKind, {.id = identities, .style = oneLine});
    add(buttonKind, {.id = start, .text = "▶ Start provider"});
    add(buttonKind, {.id = stop, .text = "■ Stop"});
    add(checkBoxKind, {.id = mock, .text = "Mock mode (test)"});
    add(labelKind, {.id = providerLine, .style = oneLine});
    add(labelKind, {.id = requestCounters, .style = oneLine});
    add(checkBoxKind, {.id = resumeProvider, .text = "Resume provider at start"});
    add(checkBoxKind, {.id = startWithSystem, .text = "Start with the system"});
    add(checkBoxKind, {.id = codexOutsideGit, .text = "Let codex work in folders that are not git repositories"});
    add(labelKind, {.id = tokenCounters, .style = oneLine});
    add(labelKind, {.id = historyLabel, .text = "Requests (newest first) — click for details"});
    add(listKind, {.id = history});
    add(textAreaKind, {.id = record,
                       .text = "Select a request to see full details (job id, folder, tokens, duration, error).",
                       .style = ES_READONLY});
    add(buttonKind, {.id = invite, .text = "Invite a client"});
    add(editKind, {.id = inviteText, .style = ES_READONLY});
    add(buttonKind, {.id = copyInvite, .text = "Copy"});
    add(listKind, {.id = trustedClients});
    add(buttonKind, {.id = removeClient, .text = "Remove"});
    add(labelKind, {.id = homeCode, .style = oneLine});
    add(checkBoxKind, {.id = requireTrusted, .text = "Require trusted clients"});
    add(labelKind, {.id = clientsState, .style = oneLine});
    add(labelKind, {.id = pinnedHome, .style = oneLine});
    add(labelKind, {.id = conversationsLabel, .text = "Conversations"});
    add(buttonKind, {.id = newConversation, .text = "New conversation"});
    add(labelKind, {.id = conversationHeading, .style = oneLine});
    add(listKind, {.id = conversations});
    add(textAreaKind, {.id = thread, .text = noConversationHint, .style = ES_READONLY});
    add(labelKind, {.id = askAgentLabel, .text = "Ask your home PC — agent:"});
    std::vector<std::string> askAgents = toolChoices();
    askAgents.insert(askAgents.begin(), "home default");
    dropDown({.id = askAgent}, askAgents);
    add(labelKind, {.id = askFolderLabel, .text = "Folder on home PC:"});
    add(editKind, {.id = askFolder});
    add(buttonKind, {.id = ask, .text = "Ask"});
    add(buttonKind, {.id = cancel, .text = "Cancel"});
    add(labelKind, {.id = askModeLabel, .text = "Mode:"});
    HWND mode = add(dropDownKind, {.id = askMode});
    for (const std::string& item : modeItems()) comboAdd(mode, item);
    sendMsg(mode, CB_SETCURSEL, static_cast<WPARAM>(permissionMode::ask));
    add(buttonKind, {.id = reset, .text = "Reset stats"});
    // The approval card, shown in the conversations' place while a request waits.
    add(labelKind, {.id = approvalHeading, .style = oneLine});
    add(textAreaKind, {.id = approvalBody, .style = ES_READONLY});
    add(labelKind, {.id = approvalReason, .style = oneLine});
    add(buttonKind, {.id = allow, .text = "Allow"});
    add(buttonKind, {.id = deny, .text = "Deny"});
    add(buttonKind, {.id = allowConversation, .text = "Allow for this conversation"});
    add(buttonKind, {.id = previousApproval, .text = "◀"});
    add(buttonKind, {.id = nextApproval, .text = "▶"});
    add(dropDownKind, {.id = approvalAnswer});
    add(textAreaKind, {.id = prompt});
    add(textAreaKind, {.id = answer, .text = "Answers appear here.", .style = ES_READONLY});
    add(labelKind, {.id = logLabel, .text = "Log"});
    add(textAreaKind, {.id = log, .style = ES_READONLY});
    applyDetailsFonts();
    layOutAgain();

    const appConfig cfg = s->snapshot().cfg;
    if (!cfg.Server.empty()) setText(details[server], cfg.Server);
    if (!cfg.MeshID.empty()) setText(details[mesh], cfg.MeshID);
    if (!cfg.WorkDir.empty()) setText(details[workDir], cfg.WorkDir);
}

void gui::layOut(int clientWidth, int clientHeight) {
    const int dpi = detailsScale.layoutDpi;
    const detailsLayout placed =
        layoutDetails(clientWidth, clientHeight, dpi, cardShown ? detailsPane::approval : detailsPane::conversations);
    for (auto [id, p] : placed.byControl) {
        // A drop-down list's height is that of its open list.
        if (isDropDown(id)) p.height = scaledPx(droppedListUnits, dpi);
        pMoveWindow(details[id], p.x, p.y, p.width, p.height, TRUE);
        pShowWindow(details[id], placed.shows(id) ? SW_SHOWNA : SW_HIDE);
    }
    // Labels draw on the window's background: without a repaint of the whole
    // window, a moved control's old pixels stay where another now stands.
    pRedrawWindow(detailsHwnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void gui::layOutAgain() {
    RECT client{};
    pGetClientRect(detailsHwnd, &client);
    layOut(client.right, client.bottom);
}

void gui::applyDetailsFonts() {
    const int dpi = detailsScale.layoutDpi;
    applyFonts(details, layoutDetails(0, 0, dpi).byControl, dpi);
}

void gui::enroll() {
    enrollRequest req;
    req.Role = enrollRoleFor(static_cast<long>(sendMsg(details[controlId::role], CB_GETCURSEL)));
    req.Server = getText(details[controlId::server]);
    req.MeshID = getText(details[controlId::mesh]);
    req.Pairing = getText(details[controlId::pairing]);
    req.WorkDir = getText(details[controlId::workDir]);
    req.Backend = comboText(details[controlId::backend]);
    req.Name = platform::hostname();
    if (enrolStarted.exchange(true)) return;
    enable(details[controlId::enrol], false);
    std::thread([st = s, req] {
        enrollFromForm(st, req);
        g->enrolStarted = false;
        st->notifyChange();
    }).detach();
}

void gui::ask() {
    std::string prompt = getText(details[controlId::prompt]);
    if (isBlank(prompt)) return;
    // A follow-up runs with its conversation's agent and folder, whatever the fields say.
    const std::string conversation = shownConversation;
    std::string backend, folder;
    if (conversation.empty()) {
        backend = askBackendName(comboText(details[controlId::askAgent]));
        folder = getText(details[controlId::askFolder]);
    }
    // The mode chosen is the conversation's from this question on.
    const std::string mode(modeName(modeOfItem(static_cast<long>(sendMsg(details[controlId::askMode], CB_GETCURSEL)))));
    setText(details[controlId::answer], "Waiting for the home PC…");
    live = {};
    {
        // Until the new question is submitted there is nothing to cancel.
        std::lock_guard lk(askMu);
        askJob.clear();
    }
    enable(details[controlId::cancel], false);
    std::thread([st = s, prompt, folder, backend, conversation, mode] {
        // Set before the first delivery, on this thread.
        auto myJob = std::make_shared<std::string>();
        askUntilAnswered(
            st, prompt, folder, backend, conversation,
            [myJob](std::string text, bool final) { g->pushAnswer({std::move(text), !final, *myJob}); },
            [myJob](const askedJob& asked) {
                *myJob = asked.job.ID;
                {
                    std::lock_guard lk(g->askMu);
                    g->askJob = asked.job.ID;
                    g->cancelSent = false;
                    g->askConversation = asked.conversation;
                }
                g->s->notifyChange();
            },
            std::chrono::milliseconds(1500), mode);
        {
            std::lock_guard lk(g->askMu);
            if (g->askJob == *myJob) g->askJob.clear();
        }
        st->notifyChange();
    }).detach();
}

void gui::cancelAsk() {
    std::string id;
    {
        std::lock_guard lk(askMu);
        if (askJob.empty() || cancelSent) return;
        id = askJob;
        cancelSent = true;
    }
    enable(details[controlId::cancel], false);
    // The relay's answer takes a round trip: never on the window thread. The
    // ask task sees the job end and shows it.
    std::thread([st = s, id] {
        if (auto job = st->cancelJob(id); !job) st->logf("cancel job " + id + ": " + job.error().message());
        st->notifyChange();
    }).detach();
}

bool gui::cancelEnabled() {
    std::lock_guard lk(askMu);
    return !askJob.empty() && !cancelSent;
}

void gui::pushAnswer(answerText text) {
    answerMu.push(std::move(text));
    s->notifyChange();
}

void gui::showAnswer(answerText text) {
    if (!detailsHwnd) return;
    HWND box = details[controlId::answer];
    setText(box, withCRLF(text.text));
    // Keep the end of a growing transcript in sight; an answer is read from its start.
    if (text.growing) scrollToEnd(box);
    live = std::move(text);
}

void gui::showConversation(std::string id) {
    shownConversation = std::move(id);
    refresh();
}

}  // namespace korvane
