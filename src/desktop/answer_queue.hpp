// Texts for the answer field on their way from background tasks to the window
// thread: a question's transcript as it grows, then its final answer. Bounded:
// when the window thread falls behind, the oldest texts give way, since each
// newer text supersedes them and the last one (the answer) must arrive.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace korvane {

// One text for the answer field.
struct answerText {
    std::string text;
    bool growing = false;  // a running job's transcript, read from its end
    std::string job;       // the job it is of; empty for a question never submitted
};

class answerQueue {
public:
    static constexpr size_t capacity = 4;

    // False when the queue was full and its oldest text was dropped.
    bool push(answerText text) {
        std::lock_guard lock(mu_);
        const bool room = items_.size() < capacity;
        if (!room) items_.pop_front();
        items_.push_back(std::move(text));
        return room;
    }

    std::optional<answerText> tryPop() {
        std::lock_guard lock(mu_);
        if (items_.empty()) return std::nullopt;
        answerText s = std::move(items_.front());
        items_.pop_front();
        return s;
    }

private:
    std::mutex mu_;
    std::deque<answerText> items_;
};

}  // namespace korvane
