/*
 * Keeps the newest maxLines messages in memory, each stamped with the time, and hands them out as
 * a copy or as JSON text. Each write raises changes_, and linesJSON builds its text anew only when
 * that count differs from jsonAt_. mu_ guards the lines, the count and the cached text together.
 */
#include "app/core/activity_log.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/timefmt.hpp"

namespace korvane {

void activityLog::write(const std::string& message) {
    std::string line = Time::now().clock() + " " + message;
    {
        std::lock_guard lk(mu_);
        lines_.push_back(line);
        if (lines_.size() > maxLines) lines_.erase(lines_.begin(), lines_.begin() + (lines_.size() - maxLines));
        ++changes_;
    }
    // Called after mu_ is released, so readers need not wait for it.
    processLog(line);
}

std::vector<std::string> activityLog::lines() const {
    std::lock_guard lk(mu_);
    return lines_;
}

std::shared_ptr<const std::string> activityLog::linesJSON() {
    std::lock_guard lk(mu_);
    if (json_ && jsonAt_ == changes_) return json_;
    std::string out;
    // An empty log reads as null, not as [].
    if (lines_.empty()) {
        out = "null";
    } else {
        out += '[';
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i) out += ',';
            out += jsonCompact(Json(lines_[i]));
        }
        out += ']';
    }
    jsonAt_ = changes_;
    json_ = std::make_shared<const std::string>(std::move(out));
    return json_;
}

}  // namespace korvane
