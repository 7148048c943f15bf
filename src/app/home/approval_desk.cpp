/*
 * Holds the open requests in the order they were asked and settles one by removing it, so
 * whichever of withdraw, decide, expired or closeAll finds a request first is the only one to act
 * on it. Removal goes through closeLocked, which also ends a stretch of waiting when the last
 * request leaves. The work clock is derived from those stretches: time since the start, less the
 * waiting. Methods ending in Locked expect the caller to hold mu_, which is not recursive.
 */
#include "app/home/approval_desk.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/timefmt.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr size_t kIDBytes = 16;

int64_t unixSecondsNow() { return Time::now().unixSeconds(); }

}  // namespace

// started_ is read from now_, so now_ must stay declared before it: members are initialised in
// declaration order.
approvalDesk::approvalDesk(std::string jobNonce, std::chrono::milliseconds wait, std::chrono::milliseconds workLimit,
                           steadyClock now, unixClock unixNow)
    : jobNonce_(std::move(jobNonce)),
      wait_(wait),
      workLimit_(workLimit),
      now_(std::move(now)),
      unixNow_(unixNow ? std::move(unixNow) : unixClock(unixSecondsNow)),
      started_(now_()) {}

Result<deskRequest> approvalDesk::open(const approvalRequest& r) {
    auto bytes = randomBytes(kIDBytes);
    if (!bytes) return std::unexpected(bytes.error());
    const auto now = now_();
    // Rounded up: the client is never told a moment before the real one.
    const auto waitSeconds = std::chrono::ceil<std::chrono::seconds>(wait_).count();
    // The steady clock decides when the wait is over; the Unix time is only what the client is
    // told. A wait of 1500 ms is told as 2 seconds.
    deskRequest d{hexEncode(*bytes), r, now, unixNow_() + waitSeconds};
    std::lock_guard lk(mu_);
    // A request that joins others leaves the start alone, so overlapping waits count once.
    if (!waitingSince_) waitingSince_ = now;
    open_.push_back(d);
    return d;
}

// Requests open from 10 s to 20 s and from 15 s to 30 s add a single stretch of 20 s, when the
// second one closes.
void approvalDesk::closeLocked(std::vector<deskRequest>::iterator it, std::chrono::steady_clock::time_point now) {
    open_.erase(it);
    if (open_.empty() && waitingSince_) {
        waited_ += now - *waitingSince_;
        waitingSince_.reset();
    }
}

std::optional<deskRequest> approvalDesk::withdraw(const std::string& sessionID) {
    std::lock_guard lk(mu_);
    auto it = std::ranges::find(open_, sessionID, [](const deskRequest& d) { return d.request.id; });
    if (it == open_.end()) return std::nullopt;
    // Copied first, because closeLocked erases the element.
    deskRequest d = *it;
    closeLocked(it, now_());
    return d;
}

deskRuling approvalDesk::decide(const Result<receivedDecision>& opened) {
    if (!opened) return {false, {}, decisionNotSigned};
    std::lock_guard lk(mu_);
    // Another job's decision, or one on a request already settled (a replay)
    // or never made, names nothing open here.
    auto it = std::ranges::find(open_, opened->request, &deskRequest::id);
    if (opened->job != jobNonce_ || it == open_.end()) return {false, {}, decisionNotOpen};
    deskRuling r{true, *it, {}};
    closeLocked(it, now_());
    return r;
}

std::vector<deskRequest> approvalDesk::expired() {
    std::lock_guard lk(mu_);
    const auto now = now_();
    std::vector<deskRequest> out;
    // Searched afresh each round, since the erase invalidates the iterator.
    while (true) {
        auto it = std::ranges::find_if(open_, [&](const deskRequest& d) { return now >= d.asked + wait_; });
        if (it == open_.end()) break;
        out.push_back(*it);
        closeLocked(it, now);
    }
    return out;
}

std::vector<deskRequest> approvalDesk::closeAll() {
    std::lock_guard lk(mu_);
    std::vector<deskRequest> out;
    const auto now = now_();
    while (!open_.empty()) {
        out.push_back(open_.front());
        closeLocked(open_.begin(), now);
    }
    return out;
}

size_t approvalDesk::openCount() const {
    std::lock_guard lk(mu_);
    return open_.size();
}

std::chrono::milliseconds approvalDesk::workedLocked(std::chrono::steady_clock::time_point now) const {
    auto waited = waited_;
    // Started at 0 s, with 20 s of closed waiting and a request open since 50 s, the result at 60
    // s is 60 - 20 - 10 = 30 s, and it stays 30 s until that request closes.
    if (waitingSince_) waited += now - *waitingSince_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - started_ - waited);
}

std::chrono::milliseconds approvalDesk::worked() const {
    std::lock_guard lk(mu_);
    return workedLocked(now_());
}

bool approvalDesk::workUsedUp() const { return worked() >= workLimit_; }

std::chrono::steady_clock::time_point approvalDesk::nextDue() const {
    std::lock_guard lk(mu_);
    const auto now = now_();
    // Once the limit is passed this lies in the past, so a timer waiting for it wakes at once.
    if (open_.empty()) return now + (workLimit_ - workedLocked(now));
    // Requests are opened in order and all wait as long: the oldest is due first.
    return open_.front().asked + wait_;
}

std::string approvalDesk::timeoutText() const {
    using namespace std::chrono;
    auto plural = [](int64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    // 60000 ms reads "1 minute", 90000 ms reads "90 seconds".
    if (wait_ % minutes(1) == milliseconds(0)) return "nobody answered within " + plural(wait_ / minutes(1), "minute");
    return "nobody answered within " + plural(ceil<seconds>(wait_).count(), "second");
}

}  // namespace korvane
