// The one record that the running application works on: configuration, the
// provider's run state, the activity log, the detection, the statistics and
// the client jobs in flight.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/detect.hpp"
#include "app/stats.hpp"
#include "base/result.hpp"

namespace korvane {

// A client job submitted by this process whose end has not been seen yet.
struct pendingClient {
    std::shared_ptr<RequestRecord> rec;
    std::chrono::steady_clock::time_point started;
};

class state {
public:
    static constexpr size_t maxLogLines = 200;

    std::mutex mu;
    appConfig cfg;                       // mu
    std::string cfgPath;                 // set at start-up, then read-only
    std::function<void()> provCancel;    // mu; raises the running loop's stop signal
    bool provRunning = false;            // mu
    uint64_t provGeneration = 0;         // mu; ties a loop's end to the loop that is current
    std::vector<std::string> logs;       // mu; oldest first
    AgentDetection detection;            // set at start-up, then read-only
    std::shared_ptr<statsStore> stats;   // the store has its own lock
    std::map<std::string, std::shared_ptr<pendingClient>> pending;  // mu
    std::function<void()> onChange;      // set once before any window exists

    // Writes cfg to cfgPath. The caller holds mu so the bytes are one
    // consistent state of cfg.
    Status save();

    // Appends a line behind the local time of day and copies it to standard
    // error through the process logger. Must be called without mu.
    void logf(const std::string& message);

    // Tells the desktop face that something changed. Called without mu.
    void notifyChange();
};

// The process logger: the line behind the local date and time, on standard error.
void processLog(const std::string& message);

}  // namespace korvane
