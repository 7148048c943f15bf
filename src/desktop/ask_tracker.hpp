// The question the Cancel button stops: the newest one asked from the details
// window, while it runs, and the conversation it went to. Written by the ask
// tasks, read by the window thread; safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace korvane {

class askTracker {
public:
    // A new question is on its way: until it is submitted there is nothing to cancel.
    void starting();
    // The question is job `job` in `conversation` (new when it started one).
    void submitted(const std::string& job, const std::string& conversation);
    // The task of job `job` ended. A newer question keeps its Cancel.
    void ended(const std::string& job);

    // The job to cancel, once per question; none while nothing runs.
    std::optional<std::string> takeCancel();
    bool canCancel() const;
    // Whether the ask task follows `job` itself.
    bool follows(const std::string& job) const;
    // The conversation a question just went to, once; empty when none is new.
    std::string takeConversation();

private:
    mutable std::mutex mu_;
    std::string job_;  // empty until submitted and once ended
    bool cancelSent_ = false;
    std::string conversation_;
};

}  // namespace korvane
