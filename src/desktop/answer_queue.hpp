// Answers of client requests on their way from background tasks to the window
// thread. Bounded: when the window thread falls behind, later answers are
// dropped rather than piling up.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace korvane {

class answerQueue {
public:
    static constexpr size_t capacity = 4;

    // False when the queue was full and the text was dropped.
    bool tryPush(std::string text) {
        std::lock_guard lock(mu_);
        if (items_.size() >= capacity) return false;
        items_.push_back(std::move(text));
        return true;
    }

    std::optional<std::string> tryPop() {
        std::lock_guard lock(mu_);
        if (items_.empty()) return std::nullopt;
        std::string s = std::move(items_.front());
        items_.pop_front();
        return s;
    }

private:
    std::mutex mu_;
    std::deque<std::string> items_;
};

}  // namespace korvane
