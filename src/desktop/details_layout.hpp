// Where the details window's lower controls go for a given client size. The
// part above them (status, enrolment form, provider, request history, trust)
// keeps its places; below it the conversation list and the thread take
// whatever height the window has, and the ask form, the answer and the log
// stay at the bottom edge. Portable, so that the arithmetic is tested natively.
#pragma once

#include <utility>
#include <vector>

#include "desktop/control_ids.hpp"

namespace korvane {

// A rectangle in a window's client area, or a top-level window's on the screen.
struct place {
    int x = 0, y = 0, width = 0, height = 0;
};

struct detailsLayout {
    // The trust section, between the request history and the conversations.
    place invite, inviteText, copyInvite, trustedClients, removeClient;
    place homeCode, requireTrusted, clientsState, pinnedHome;
    place conversationsLabel, newConversation, conversationHeading, conversationList, thread;
    place askAgentLabel, askAgent, askFolderLabel, askFolder, ask, cancel, reset;
    place prompt, answer, logLabel, log;

    // Every place above with the control it is for.
    std::vector<std::pair<controlId, place>> byControl() const;
};

// The client size the window opens with, and below which it is laid out as
// if it had that much (what does not fit is cut off at the edges).
inline constexpr int detailsMinClientWidth = 1004;
inline constexpr int detailsMinClientHeight = 960;
// Where the request history ends and the trust section begins.
inline constexpr int detailsHistoryBottom = 424;
// Where the fixed top part ends.
inline constexpr int detailsTopBottom = 514;

detailsLayout layoutDetails(int clientWidth, int clientHeight);

}  // namespace korvane
