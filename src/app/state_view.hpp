// What the faces show, taken from the running application at one moment:
// the only thing a face reads to draw its picture. A face writes its texts
// from a view alone; nothing in it changes once taken, and taking one reads
// no file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agents/detect.hpp"
#include "app/client/approval_view.hpp"
#include "app/client/conversations.hpp"
#include "app/client/presence.hpp"
#include "app/core/config.hpp"
#include "app/core/stats.hpp"
#include "app/token_mask.hpp"
#include "app/trust_facts.hpp"
#include "base/timefmt.hpp"
#include "protocol/records.hpp"

namespace korvane {

// Read under the state's lock (and the statistics and the other books right
// after, each under its own): one consistent view.
struct stateView {
    appConfig cfg;  // the identities, the relay and the saved settings
    bool providerRunning = false;
    bool enrolling = false;  // an enrolment runs or waits for its turn
    // Whether korvane starts with the system, as the system's entry was last
    // read: at start and after the setting was changed here.
    bool startWithSystem = false;
    AgentDetection detection;  // taken at start-up
    trustFacts trust;          // of cfg, and what the relay last said of the pinned home PC's key
    // A client's requests of its home PC's agent that wait for a decision,
    // oldest first, and whether its relay can carry a decision at all.
    std::vector<openApproval> approvals;
    bool approvalsOK = true;
    Time now;  // when the view was taken
    // The parts below are filled only when asked for (see viewParts).
    std::vector<std::string> logs;                // oldest first
    std::shared_ptr<const std::string> logsJSON;  // the log as the status document writes it
    stats counters;
    std::vector<RequestRecord> records;  // newest first
    std::shared_ptr<const statsStore::jsonText> historyJSON;
    homePresence home;                               // a client's home PC; unknown on a PC that is no client
    std::vector<conversationSummary> conversations;  // a client's, newest first
};

// Which of the costlier parts of a view to read.
enum viewParts : unsigned {
    viewLogs = 1,
    viewLogsJSON = 2,
    viewHistory = 4,      // counters and records
    viewHistoryJSON = 8,  // counters and records as the status document writes them
    viewHome = 16,        // asks the relay again in the background when the last answer is old
    viewConversations = 32,
};

}  // namespace korvane
