/*
 * Keeps the newest question's job, whether its cancel was handed out, and its conversation, all
 * under one mutex. The calls run starting, submitted, ended.
 */
#include "desktop/ask_tracker.hpp"

#include <utility>

namespace korvane {

void askTracker::starting() {
    std::lock_guard lk(mu_);
    job_.clear();
}

void askTracker::submitted(const std::string& job, const std::string& conversation) {
    std::lock_guard lk(mu_);
    job_ = job;
    cancelSent_ = false;
    conversation_ = conversation;
}

void askTracker::ended(const std::string& job) {
    std::lock_guard lk(mu_);
    // A late end of an older job must not clear the newer one.
    if (job_ == job) job_.clear();
}

std::optional<std::string> askTracker::takeCancel() {
    std::lock_guard lk(mu_);
    if (job_.empty() || cancelSent_) return std::nullopt;
    // Checked and set under one lock, so two callers cannot both get the job.
    cancelSent_ = true;
    return job_;
}

bool askTracker::canCancel() const {
    std::lock_guard lk(mu_);
    return !job_.empty() && !cancelSent_;
}

bool askTracker::follows(const std::string& job) const {
    std::lock_guard lk(mu_);
    return job == job_;
}

std::string askTracker::takeConversation() {
    std::lock_guard lk(mu_);
    return std::exchange(conversation_, {});
}

}  // namespace korvane
