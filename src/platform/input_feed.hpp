// A child's standard input that stays open while it runs: text handed in from
// any thread is written in order, and closing it is the child's end of input.
// For tools that take further messages while they work (a decision, an
// interrupt), where processOptions::input hands over one text and closes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::platform {

class inputFeed {
public:
    // False once the feed is closed or the child stopped reading.
    bool write(std::string_view text) {
        std::lock_guard lk(mu_);
        if (closed_) return false;
        pending_.append(text);
        cv_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard lk(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    // The process side: waits for text (or the close) and takes it all.
    // Returns false when the feed is closed and nothing is left.
    bool next(std::string& out) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return closed_ || !pending_.empty(); });
        out.swap(pending_);
        pending_.clear();
        return !out.empty() || !closed_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string pending_;
    bool closed_ = false;
};

}  // namespace korvane::platform
