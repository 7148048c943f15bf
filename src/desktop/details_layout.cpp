#include "desktop/details_layout.hpp"

#include <algorithm>

#include "desktop/control_set.hpp"

namespace korvane {
namespace {

constexpr int kMargin = 16;
constexpr int kBottomMargin = 10;
// The left column's width and where the right one starts.
constexpr int kLeftWidth = 560;
constexpr int kRightX = kMargin + kLeftWidth + 16;
constexpr int kListWidth = 190;  // the conversation list, left of the thread
constexpr int kLowerTop = 266;   // where the two columns begin
// Where the home PC's approval settings start, right of the agents line.
constexpr int kSettingsX = 614;

}  // namespace

codeFit fitCode(int width, int height, int modules) {
    codeFit f;
    f.module = std::max(1, std::min(width, height) / std::max(1, modules));
    f.side = f.module * modules;
    f.x = (width - f.side) / 2;
    f.y = (height - f.side) / 2;
    return f;
}

place detailsLayout::of(controlId id) const {
    for (const auto& [c, p] : byControl)
        if (c == id) return p;
    controlIdFault("no place for control", id);
}

bool detailsLayout::shows(controlId id) const {
    (void)of(id);
    return std::ranges::find(hidden, id) == hidden.end();
}

detailsLayout layoutDetails(int clientWidth, int clientHeight, int dpi, detailsPane pane, inviteCode code) {
    const int width = std::max(unitsOf(clientWidth, dpi), detailsClientUnits.width);
    const int height = std::max(unitsOf(clientHeight, dpi), detailsClientUnits.height);
    const int right = width - kMargin;
    const int bottom = height - kBottomMargin;
    using enum controlId;
    std::vector<std::pair<controlId, place>> u;
    auto put = [&](controlId id, place p) { u.emplace_back(id, p); };
    auto across = [&](controlId id, int x, int y, int h) { put(id, {x, y, right - x, h}); };

    // Status lines, full width.
    put(headerLabel, {kMargin, 8, 320, 20});
    across(detailsHome, 350, 8, 20);
    across(detailsStatus, kMargin, 30, 20);
    across(transport, kMargin, 50, 20);
    // The agents line leaves the rest of its row to the home PC's approval settings.
    put(agents, {kMargin, 70, kSettingsX - 10 - kMargin, 20});
    // The drop-downs hang below the row, down to the enrolment form.
    put(ceilingLabel, {kSettingsX, 73, 262, 20});
    put(ceilingChoice, {kSettingsX + 264, 71, 130, 24});
    put(waitLabel, {kSettingsX + 402, 73, 98, 20});
    across(waitChoice, kSettingsX + 502, 71, 24);

    // The enrolment form: two rows of fields, then the button and what is enrolled.
    put(serverLabel, {kMargin, 98, 90, 20});
    put(server, {110, 96, 240, 24});
    put(meshLabel, {362, 98, 54, 20});
    put(mesh, {420, 96, 190, 24});
    put(pairingLabel, {622, 98, 104, 20});
    put(pairing, {730, 96, 160, 24});
    put(roleLabel, {902, 98, 36, 20});
    across(role, 942, 96, 24);
    put(workDirLabel, {kMargin, 128, 90, 20});
    put(workDir, {110, 126, 240, 24});
    put(backendLabel, {362, 128, 54, 20});
    put(backend, {420, 126, 130, 24});
    put(enrol, {566, 124, 150, 28});
    across(identities, kMargin, 156, 20);

    // The provider: its buttons and line, its counters and its settings. The
    // third setting goes under the second, which leaves the token line, the
    // longest of the counters, most of the width.
    put(start, {kMargin, 180, 150, 30});
    put(stop, {172, 180, 90, 30});
    put(mock, {276, 183, 150, 24});
    across(providerLine, 436, 185, 20);
    put(requestCounters, {kMargin, 216, kLeftWidth, 20});
    const int secondSettingX = kRightX + 220;
    put(resumeProvider, {kRightX, 214, 210, 24});
    put(startWithSystem, {secondSettingX, 214, 200, 24});
    put(tokenCounters, {kMargin, 240, secondSettingX - 10 - kMargin, 20});
    across(codexOutsideGit, secondSettingX, 238, 24);

    // Left column: the request history and its record, the trust section, the log.
    put(historyLabel, {kMargin, kLowerTop, kLeftWidth, 20});
    put(history, {kMargin, kLowerTop + 22, 300, 110});
    put(record, {kMargin + 306, kLowerTop + 22, kLeftWidth - 306, 110});
    // With the code shown the trust section starts where the history did, and
    // the code with the link and the setting beside it takes the history's room.
    const bool codeShown = code == inviteCode::shown;
    const int trustY = codeShown ? kLowerTop : kLowerTop + 140;
    put(invite, {kMargin, trustY, 130, 26});
    put(inviteText, {152, trustY + 1, 354, 24});
    put(copyInvite, {512, trustY, 64, 26});
    const int codeY = trustY + 32;
    const int besideX = kMargin + inviteCodeUnits + 10;
    const int besideWidth = kMargin + kLeftWidth - besideX;
    put(inviteQr, {kMargin, codeY, inviteCodeUnits, inviteCodeUnits});
    put(inviteLink, {besideX, codeY, besideWidth, 24});
    put(copyLink, {besideX, codeY + 30, 100, 26});
    const int settingY = codeShown ? codeY + 66 : trustY + 110;
    const int settingX = codeShown ? besideX : kMargin;
    put(requireTrusted, {settingX, settingY, 190, 24});
    const int stateX = codeShown ? besideX : 212;
    const int stateY = codeShown ? settingY + 28 : settingY + 2;
    put(clientsState, {stateX, stateY, kMargin + kLeftWidth - stateX, 20});
    const int clientsY = codeShown ? codeY + inviteCodeUnits + 6 : trustY + 32;
    put(trustedClients, {kMargin, clientsY, kLeftWidth - 80, 52});
    put(removeClient, {kMargin + kLeftWidth - 74, clientsY, 74, 26});
    put(homeCode, {kMargin, clientsY + 56, kLeftWidth, 20});
    const int pinnedY = codeShown ? clientsY + 80 : trustY + 136;
    put(pinnedHome, {kMargin, pinnedY, kLeftWidth, 20});
    const int logLabelY = pinnedY + 24;
    put(logLabel, {kMargin, logLabelY, 60, 20});
    put(log, {kMargin, logLabelY + 22, kLeftWidth, bottom - logLabelY - 22});

    // Right column, from the bottom up: the answer, the buttons, the prompt, the
    // agent and folder of a new conversation; above them the conversations.
    const int answerY = bottom - 64;
    across(answer, kRightX, answerY, 64);
    const int buttonsY = answerY - 32;
    put(ask, {kRightX, buttonsY, 80, 28});
    put(cancel, {kRightX + 86, buttonsY, 80, 28});
    put(askModeLabel, {kRightX + 176, buttonsY + 4, 44, 20});
    put(askMode, {kRightX + 222, buttonsY + 2, 140, 24});
    put(reset, {right - 95, buttonsY, 95, 28});
    const int promptY = buttonsY - 56;
    across(prompt, kRightX, promptY, 52);
    const int askY = promptY - 28;
    put(askAgentLabel, {kRightX, askY + 2, 170, 20});
    put(askAgent, {kRightX + 172, askY, 130, 24});
    put(askFolderLabel, {kRightX + 312, askY + 2, 125, 20});
    across(askFolder, kRightX + 439, askY, 24);

    put(conversationsLabel, {kRightX, kLowerTop + 4, 100, 20});
    put(newConversation, {kRightX + 104, kLowerTop, 150, 26});
    const int listY = kLowerTop + 30;
    const int threadX = kRightX + kListWidth + 8;
    const int threadBottom = askY - 8;
    // The heading across the column: it is long even for a new conversation.
    across(conversationHeading, kRightX, listY + 2, 20);
    put(conversations, {kRightX, listY + 24, kListWidth, threadBottom - listY - 24});
    across(thread, threadX, listY + 24, threadBottom - listY - 24);

    // The approval card where the heading, the list and the thread are: what
    // is asked grows with the window, the buttons stay at the card's foot.
    const int cardButtonsY = threadBottom - 28;
    across(approvalHeading, kRightX, listY + 2, 20);
    across(approvalBody, kRightX, listY + 24, cardButtonsY - 28 - listY - 24);
    across(approvalReason, kRightX, cardButtonsY - 24, 20);
    put(allow, {kRightX, cardButtonsY, 80, 28});
    put(deny, {kRightX + 86, cardButtonsY, 80, 28});
    put(allowConversation, {kRightX + 172, cardButtonsY, 200, 28});
    put(previousApproval, {kRightX + 378, cardButtonsY, 32, 28});
    put(nextApproval, {kRightX + 416, cardButtonsY, 32, 28});
    across(approvalAnswer, kRightX + 458, cardButtonsY + 2, 24);

    detailsLayout l;
    if (pane == detailsPane::approval) l.hidden = {conversationHeading, conversations, thread};
    else
        l.hidden = {approvalHeading,   approvalBody,     approvalReason, allow,         deny,
                    allowConversation, previousApproval, nextApproval,   approvalAnswer};
    if (codeShown) l.hidden.insert(l.hidden.end(), {historyLabel, history, record});
    else l.hidden.insert(l.hidden.end(), {inviteQr, inviteLink, copyLink});
    l.byControl.reserve(u.size());
    for (const auto& [id, p] : u) l.byControl.emplace_back(id, scaledPlace(p, dpi));
    return l;
}

}  // namespace korvane
