// What the notification area tells while neither window is in front: a
// request of the home PC's agent that began to wait, an answer that arrived.
// Portable, so that what is told and when is tested natively.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/approval_view.hpp"
#include "app/client/conversations.hpp"

namespace korvane {

// What a request asks for, after "the agent wants to": "run npm test",
// "change notes.txt", "ask \"which one?\"", "use WebFetch".
std::string approvalSummary(const approvalRequest& r);

struct trayNews {
    std::string title;
    std::string text;
    std::string conversation;  // where a click on it takes the details window; "" for none
    std::string requestID;     // the request it tells of; "" for an answer
};

class newsWatch {
public:
    // What is new since the last call: requests not seen before (they come
    // first: the agent waits for them), else a turn seen running that has
    // ended. Nothing on a call that finds nothing new.
    std::optional<trayNews> update(const std::vector<openApproval>& open,
                                   const std::vector<conversationSummary>& conversations);

private:
    std::set<std::string> seenRequests_;  // of the requests open at the last call
    std::set<std::string> runningJobs_;   // conversations' last jobs seen unfinished
};

}  // namespace korvane
