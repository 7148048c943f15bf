// Wakes the long polls of a mesh when a job is queued for it. A poller takes
// a ticket before it looks for work, so a job queued between that look and
// the wait still wakes it; shutting down wakes every poller at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace korvane::relay {

class meshSignals {
public:
    class ticket {
    public:
        ticket(meshSignals& owner, std::string mesh);
        ~ticket();
        ticket(const ticket&) = delete;
        ticket& operator=(const ticket&) = delete;

        // Waits until the mesh is signalled after the ticket (or after the
        // last wait), shutdown begins or `until` passes. True when signalled.
        bool wait(std::chrono::steady_clock::time_point until);

    private:
        meshSignals& owner_;
        std::string mesh_;
        uint64_t seen_ = 0;
    };

    void signal(const std::string& mesh);
    // Every present and future wait returns at once.
    void shutdown();
    bool stopping();

private:
    struct slot {
        std::condition_variable cv;
        uint64_t generation = 0;
        int waiters = 0;
    };
    std::mutex mu_;
    std::map<std::string, slot> slots_;
    bool stopping_ = false;
};

}  // namespace korvane::relay
