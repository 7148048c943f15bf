// One turn of an agent session: the prompt going in, what the agent does
// coming out as it happens (progress lines, requests for the user's say-so,
// requests it takes back), and the user's decisions going in while it runs.
// The provider drives a turn through this and knows no tool's protocol.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/approval.hpp"
#include "agents/permission_mode.hpp"

namespace korvane {

// What the session reports while the turn runs, on the session's own thread.
// None of them may block: a decision comes back through the turn's decisionBox.
struct turnEvents {
    // Readable lines of what the agent does, each ending in a line feed.
    std::function<void(std::string_view lines)> progress;
    // The agent asks; the answer is put into the decisionBox under request.id.
    std::function<void(const approvalRequest& request)> asked;
    // The tool took request `id` back (an interrupt, its own timeout): no
    // decision on it is wanted any more.
    std::function<void(const std::string& id)> withdrawn;
};

// Decisions on the turn's open requests, handed in from any thread and taken
// by the session in the order they came.
class decisionBox {
public:
    void put(std::string requestID, approvalDecision d) {
        std::function<void()> wake;
        {
            std::lock_guard lk(mu_);
            queue_.emplace_back(std::move(requestID), std::move(d));
            wake = wake_;
        }
        if (wake) wake();
    }
    std::optional<std::pair<std::string, approvalDecision>> take() {
        std::lock_guard lk(mu_);
        if (queue_.empty()) return std::nullopt;
        auto front = std::move(queue_.front());
        queue_.pop_front();
        return front;
    }
    // Called after every put, on the putting thread: a session whose loop
    // sleeps on something else wakes up here.
    void onPut(std::function<void()> wake) {
        std::lock_guard lk(mu_);
        wake_ = std::move(wake);
    }

private:
    std::mutex mu_;
    std::deque<std::pair<std::string, approvalDecision>> queue_;
    std::function<void()> wake_;
};

}  // namespace korvane
