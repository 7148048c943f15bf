/*
 * Turns the relay's device list into a home PC state, words that state for people and JSON, and
 * keeps the latest one fresh in the background. current() answers from the stored value and, when
 * that is due for renewal, leaves the client in wanted_ for the worker thread. run() takes it,
 * asks the relay with mu_ released, then stores the result under mu_ and calls onChange if it
 * differs. onChange must be set before the first current(), since the worker reads it without
 * further coordination.
 */
#include "app/client/presence.hpp"

#include <algorithm>

#include "base/json.hpp"

namespace korvane {
namespace {

const char* stateName(homeState s) {
    switch (s) {
    case homeState::online: return "online";
    case homeState::offline: return "offline";
    case homeState::notRunning: return "not_running";
    case homeState::none: return "none";
    case homeState::gone: return "gone";
    default: return "unknown";
    }
}

// The local time of `t`, with the date when it is not the day of `now`.
std::string whenText(const Time& t, const Time& now) {
    const std::string stamp = t.logStamp(), today = now.logStamp();
    if (stamp.substr(0, 10) == today.substr(0, 10)) return stamp.substr(11, 5);
    return stamp.substr(0, 16);
}

}  // namespace

homePresence presenceFrom(const std::vector<DeviceInfo>& devices, bool reportsPolls, const Time& now,
                          const homePin& pin) {
    const DeviceInfo* agent = findHome(devices, pin);
    if (!agent) {
        // A pinned client that finds other agents but not its own gets gone; with no agent listed
        // at all it gets none, pinned or not.
        const bool anyAgent = std::ranges::count(devices, std::string("agent"), &DeviceInfo::Role) > 0;
        return {pin.pinned() && anyAgent ? homeState::gone : homeState::none, {}, {}};
    }
    if (reportsPolls && agent->LastPoll.isZero()) return {homeState::notRunning, {}, {}};
    const Time seen = reportsPolls ? agent->LastPoll : agent->LastSeen;
    // A clock ahead of this PC's is no reason to call the home PC away.
    const int64_t ago = now.nanosSince(seen);
    // A poll 30 s old still counts as online and one 31 s old does not; a stamp 5 s ahead gives -5
    // s and passes.
    if (ago <= std::chrono::duration_cast<std::chrono::nanoseconds>(onlineWindow).count())
        return {homeState::online, seen, {}};
    return {homeState::offline, seen, {}};
}

std::string presenceText(const homePresence& p, const Time& now) {
    switch (p.state) {
    case homeState::online: return "home PC online";
    case homeState::offline: return "home PC offline since " + whenText(p.since, now);
    case homeState::notRunning: return "home PC not running the provider";
    case homeState::none: return "no home PC in this mesh yet";
    case homeState::gone: return "the pinned home PC is no longer in this mesh: enrol again with a new invite from it";
    default: return p.error.empty() ? "" : "home PC status unknown: " + p.error;
    }
}

std::string queuedWhileAwayText(const homePresence& p) {
    switch (p.state) {
    case homeState::offline:
    case homeState::notRunning:
    case homeState::none: return "queued: it will run when the home PC is back";
    default: return "";
    }
}

Json presenceJson(const homePresence& p, const Time& now) {
    Json out{{"state", stateName(p.state)}, {"text", presenceText(p, now)}};
    if (!p.since.isZero()) out["since"] = p.since.rfc3339();
    if (auto q = queuedWhileAwayText(p); !q.empty()) out["queued"] = q;
    return out;
}

presenceWatch::~presenceWatch() {
    {
        // Set under the lock so that run() cannot test the flag, miss the notify and then sleep
        // through the join.
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    stop_.cancel();
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

homePresence presenceWatch::current(const std::shared_ptr<const Client>& consumer, const homePin& pin) {
    std::lock_guard lk(mu_);
    if (!consumer) return {};
    // Another identity (a new enrolment) or home PC: what is known is someone else's.
    if (consumer != identity_ || pin != pin_) {
        identity_ = consumer;
        pin_ = pin;
        known_ = {};
        // A zero time makes the check below ask at once, unless a request for the former identity
        // is still running; then a later call asks.
        askedAt_ = {};
    }
    const auto now = std::chrono::steady_clock::now();
    // One request runs at a time, and the interval counts from its start: after a 4 s request, the
    // next may begin 6 s later.
    if (!asking_ && (askedAt_ == std::chrono::steady_clock::time_point{} || now - askedAt_ >= refreshEvery)) {
        asking_ = true;
        askedAt_ = now;
        wanted_ = consumer;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        wake_.notify_all();
    }
    return known_;
}

void presenceWatch::run() {
    std::unique_lock lk(mu_);
    for (;;) {
        wake_.wait(lk, [&] { return stopping_ || wanted_; });
        if (stopping_) return;
        auto who = std::move(wanted_);
        wanted_.reset();
        const homePin pin = pin_;
        const bool askFeatures = featuresOf_ != who;
        bool reports = reportsPolls_;
        lk.unlock();

        bool featuresKnown = !askFeatures;
        if (askFeatures) {
            auto info = who->RelayFeatures();
            // On failure featuresOf_ stays as it was, so the next ask tries again; this round
            // falls back to LastSeen.
            featuresKnown = info.has_value();
            reports = info && *info && std::ranges::count((*info)->Features, "presence") > 0;
        }
        homePresence seen;
        auto list = who->Devices(stop_);
        if (list) seen = presenceFrom(*list, reports, Time::now(), pin);
        else seen.error = list.error().message();

        lk.lock();
        asking_ = false;
        if (askFeatures && featuresKnown) {
            featuresOf_ = who;
            reportsPolls_ = reports;
        }
        // The answer belongs to the former identity or pin, so it is dropped.
        if (who != identity_ || pin != pin_) continue;  // enrolled or pinned anew meanwhile
        // A newer poll time counts as a change too, so onChange can fire while the state stays
        // online.
        const bool changed = seen.state != known_.state || !seen.since.equal(known_.since) ||
                             seen.error != known_.error;
        known_ = seen;
        if (changed && onChange) {
            auto hook = onChange;
            // Released so that the hook may call current(), which takes mu_ itself.
            lk.unlock();
            hook();
            lk.lock();
        }
    }
}

}  // namespace korvane
