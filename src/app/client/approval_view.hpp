// A request of the home PC's agent that waits for this client's decision, as
// the faces show it.
#pragma once

#include <cstdint>
#include <string>

#include "agents/approval.hpp"

namespace korvane {

// What the faces say while the client's relay cannot carry a decision.
inline constexpr const char* approvalsNeedNewerRelay = "approvals need a newer relay";

struct openApproval {
    std::string jobID;
    std::string conversation;  // the conversation the job belongs to; "" when it is not known
    approvalRequest request;   // request.id is the home PC's id for it
    int64_t expires = 0;       // Unix seconds when the home PC denies it unanswered
};

}  // namespace korvane
