#include "desktop/details_layout.hpp"

#include <algorithm>

namespace korvane {
namespace {

constexpr int kMargin = 16;
constexpr int kBottomMargin = 10;
constexpr int kListWidth = 290;
constexpr int kColumnGap = 14;
constexpr int kRowHeight = 28;
constexpr int kPromptHeight = 56;
constexpr int kAnswerHeight = 72;
constexpr int kLogHeight = 46;

}  // namespace

detailsLayout layoutDetails(int clientWidth, int clientHeight) {
    const int width = std::max(clientWidth, detailsMinClientWidth);
    const int height = std::max(clientHeight, detailsMinClientHeight);
    const int right = width - kMargin;
    detailsLayout l;

    // Left the invite and the settings, under the request list; right the
    // trusted clients, under the record field; the client's line across.
    const int trustY = detailsHistoryBottom + 8;
    l.invite = {kMargin, trustY, 130, kRowHeight - 2};
    l.inviteText = {152, trustY + 1, 354, 24};
    l.copyInvite = {512, trustY, 64, kRowHeight - 2};
    l.trustedClients = {590, trustY, 320, 54};
    l.removeClient = {916, trustY, 74, kRowHeight - 2};
    l.homeCode = {kMargin, trustY + 32, 560, 20};
    l.requireTrusted = {kMargin, trustY + 56, 190, 24};
    l.clientsState = {212, trustY + 58, 160, 20};
    l.pinnedHome = {380, trustY + 58, 610, 20};

    const int headY = detailsTopBottom + 8;
    l.conversationsLabel = {kMargin, headY + 4, 120, 20};
    l.newConversation = {kMargin + 130, headY, kListWidth - 130, kRowHeight - 2};
    const int threadX = kMargin + kListWidth + kColumnGap;
    l.conversationHeading = {threadX, headY + 4, right - threadX, 20};

    // From the bottom up: the log, its label, the answer, the prompt, the ask row.
    l.log = {kMargin, height - kBottomMargin - kLogHeight, right - kMargin, kLogHeight};
    l.logLabel = {kMargin, l.log.y - 20, 60, 20};
    l.answer = {kMargin, l.logLabel.y - 4 - kAnswerHeight, right - kMargin, kAnswerHeight};
    l.prompt = {kMargin, l.answer.y - 6 - kPromptHeight, right - kMargin, kPromptHeight};
    const int askY = l.prompt.y - 4 - kRowHeight;
    l.askAgentLabel = {kMargin, askY + 4, 170, 20};
    l.askAgent = {190, askY + 2, 140, 24};
    l.askFolderLabel = {345, askY + 4, 125, 20};
    l.askFolder = {475, askY + 2, 240, 24};
    l.ask = {725, askY, 80, kRowHeight};
    l.cancel = {810, askY, 80, kRowHeight};
    l.reset = {895, askY, 95, kRowHeight};

    const int threadY = headY + kRowHeight + 4;
    const int threadBottom = askY - 8;
    l.conversationList = {kMargin, threadY, kListWidth, threadBottom - threadY};
    l.thread = {threadX, threadY, right - threadX, threadBottom - threadY};
    return l;
}

std::vector<std::pair<controlId, place>> detailsLayout::byControl() const {
    using enum controlId;
    return {{invite, this->invite}, {inviteText, this->inviteText}, {copyInvite, this->copyInvite},
            {trustedClients, this->trustedClients}, {removeClient, this->removeClient}, {homeCode, this->homeCode},
            {requireTrusted, this->requireTrusted}, {clientsState, this->clientsState},
            {pinnedHome, this->pinnedHome}, {conversationsLabel, this->conversationsLabel}, {newConversation, this->newConversation},
            {conversationHeading, this->conversationHeading}, {conversations, conversationList},
            {thread, this->thread}, {askAgentLabel, this->askAgentLabel}, {askAgent, this->askAgent},
            {askFolderLabel, this->askFolderLabel}, {askFolder, this->askFolder}, {ask, this->ask},
            {cancel, this->cancel}, {reset, this->reset}, {prompt, this->prompt}, {answer, this->answer},
            {logLabel, this->logLabel}, {log, this->log}};
}

}  // namespace korvane
