// A client's jobs that no face reads: their requests for a decision reach
// the status all the same, and the relay's features are known before the
// first question.
#include <algorithm>

#include "app/client/requests.hpp"

namespace korvane {
namespace {

// A running job of this client's that no face has read for this long is read
// here, at most this often: a request put to it then shows within about
// this time, without a held read that would keep the other jobs waiting.
constexpr auto kUnattended = std::chrono::seconds(3);
constexpr auto kWatchPause = std::chrono::seconds(1);
// How soon the relay's features are asked again after it could not be reached.
constexpr auto kFeaturesRetry = std::chrono::seconds(10);

}  // namespace

bool relayCarriesApprovals(const std::vector<std::string>& features) {
    return std::ranges::count(features, "progress") > 0 && std::ranges::count(features, "client-messages") > 0;
}

openApprovals clientRequests::approvals(const clientPtr& consumer) {
    std::lock_guard lk(mu_);
    // Unknown until the relay has been asked: nothing is said against it yet.
    const bool known = consumer && featuresOf_ == consumer;
    return {approvals_.all(), !known || relayCarriesApprovals(relayFeatures_)};
}

void clientRequests::startWatch() {
    std::call_once(watchOnce_, [this] { watch_ = std::thread([this, stop = watchStop_] { watchLoop(stop); }); });
}

clientRequests::~clientRequests() {
    watchStop_.cancel();
    if (watch_.joinable()) watch_.join();
}

void clientRequests::watchLoop(const Context& stop) {
    auto featuresAsked = std::chrono::steady_clock::time_point{};
    std::shared_ptr<const Client> askedFor;  // a new identity is asked at once
    while (!stop.done()) {
        std::shared_ptr<const Client> consumer;
        bool known;
        std::vector<std::string> unattended;
        const auto now = std::chrono::steady_clock::now();
        consumer = parts_.config.read([](const appConfig& c) { return c.Consumer; });
        {
            std::lock_guard lk(mu_);
            known = featuresOf_ == consumer;
            for (const auto& [id, entry] : pending_) {
                if (reading_.count(id)) continue;
                auto last = lastRead_.find(id);
                if (last != lastRead_.end() && now - last->second < kUnattended) continue;
                lastRead_[id] = now;
                unattended.push_back(id);
            }
        }
        if (consumer && !known && (consumer != askedFor || now - featuresAsked >= kFeaturesRetry)) {
            featuresAsked = now;
            askedFor = consumer;
            relayFeatures(consumer);
            bool learnt;
            {
                std::lock_guard lk(mu_);
                learnt = featuresOf_ == consumer;
            }
            if (learnt) parts_.changed();  // approvalsOK may have changed
        }
        if (consumer)
            for (const auto& id : unattended) {
                if (stop.done()) return;
                (void)readJob(id, std::nullopt);
            }
        stop.waitFor(kWatchPause);
    }
}

}  // namespace korvane
