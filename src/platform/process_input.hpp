// What both platforms' runProcess check and keep about a child's standard
// input before anything starts.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace korvane::platform {

// A text and a feed are two ways of giving the one input: asking for both
// is a caller's mistake, refused before anything starts.
inline Status checkInput(const std::string& program, const processOptions& opts) {
    if (opts.input && opts.feed)
        return fail("fork/exec " + program + ": standard input given both as a text and as a feed");
    return {};
}

// Closes the run's feed when the run ends, whichever way: the caller's
// writes are refused from then on instead of piling up unread.
class feedCloser {
public:
    explicit feedCloser(std::shared_ptr<inputFeed> feed) : feed_(std::move(feed)) {}
    ~feedCloser() {
        if (feed_) feed_->close();
    }
    feedCloser(const feedCloser&) = delete;
    feedCloser& operator=(const feedCloser&) = delete;

private:
    std::shared_ptr<inputFeed> feed_;
};

}  // namespace korvane::platform
