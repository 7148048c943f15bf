// The activity log the faces show: the newest lines, each behind the local
// time of day, and copied to standard error as they are written.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

class activityLog {
public:
    static constexpr size_t maxLines = 200;

    void write(const std::string& message);
    std::vector<std::string> lines() const;  // oldest first
    // The lines as the status document writes them; the same text until the
    // log changes, so that the page's frequent refreshes do not rebuild it.
    std::shared_ptr<const std::string> linesJSON();

private:
    mutable std::mutex mu_;  // guards everything below
    std::vector<std::string> lines_;
    uint64_t changes_ = 0;
    uint64_t jsonAt_ = 0;  // the change the cached text was written at
    std::shared_ptr<const std::string> json_;
};

}  // namespace korvane
