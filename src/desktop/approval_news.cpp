/*
 * Compares the open approvals and the conversations of this call with the ids kept from the call
 * before, and turns the difference into at most one piece of news. Both kept sets are replaced
 * before any news is returned, so the next call compares with this one whatever was told.
 */
#include "desktop/approval_news.hpp"

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "desktop/view_text.hpp"

namespace korvane {
namespace {

// A balloon shows about two lines: the start of a long title is enough to know it by.
constexpr size_t kNewsRunes = 100;

std::string titleOf(const std::vector<conversationSummary>& list, const std::string& id) {
    for (const conversationSummary& s : list)
        if (s.head.id == id) return s.head.title;
    return {};
}

}  // namespace

std::optional<trayNews> newsWatch::update(const std::vector<openApproval>& open,
                                          const std::vector<conversationSummary>& conversations) {
    std::vector<const openApproval*> fresh;
    std::set<std::string> nowOpen;
    for (const openApproval& a : open) {
        nowOpen.insert(a.request.id);
        // On the first call nothing has been seen, so every open request counts as new.
        if (!seenRequests_.contains(a.request.id)) fresh.push_back(&a);
    }
    seenRequests_ = std::move(nowOpen);

    std::optional<trayNews> answer;
    std::set<std::string> stillRunning;
    for (const conversationSummary& s : conversations) {
        if (s.lastJobID.empty()) continue;
        // A job is news only if an earlier call saw it running; one that had already ended at
        // first sight stays silent.
        if (!hasEnded(s.lastStatus)) {
            stillRunning.insert(s.lastJobID);
        } else if (runningJobs_.contains(s.lastJobID) && !answer) {
            answer = trayNews{s.lastStatus == jobStatus::done ? "answer arrived" : "question failed",
                              shortened(s.head.title, kNewsRunes),
                              s.head.id,
                              {}};
        }
    }
    runningJobs_ = std::move(stillRunning);

    if (fresh.size() == 1) {
        const openApproval& a = *fresh.front();
        const std::string title = titleOf(conversations, a.conversation);
        std::string text = "the agent wants to " + approvalSummary(a.request);
        if (!title.empty()) text += " (" + quote(title) + ")";
        return trayNews{"approval waiting", shortened(text, kNewsRunes), a.conversation, a.request.id};
    }
    // The text counts all open requests, not just the new ones: two new beside one old give "3
    // approvals waiting".
    if (fresh.size() > 1)
        return trayNews{"approvals waiting", approvalsWaitingText(open.size()), fresh.front()->conversation,
                        fresh.front()->request.id};
    return answer;
}

}  // namespace korvane
