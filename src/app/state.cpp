#include "app/state.hpp"

#include "base/fspath.hpp"

namespace korvane {

namespace {

// Kept in memory only when there is no configuration file.
std::string conversationsPath(const std::string& cfgPath) { return besideConfig(cfgPath, "conversations.json"); }

}  // namespace

state::state(stateSetup setup)
    : tuning_(std::move(setup.tuning)),
      detection_(std::move(setup.detection)),
      config_(std::move(setup.cfgPath), std::move(setup.cfg)),
      conversations_(std::make_unique<conversationBook>(conversationsPath(config_.path()),
                                                        [this](const std::string& line) { logf(line); })) {
    if (auto problem = conversations_->load()) logf(*problem);
    auto changed = [this] { notifyChange(); };
    provider_ = std::make_unique<homeProvider>(
        providerParts{config_, *stats_, log_, changed, tuning_.clock, tuning_.provider});
    client_ = std::make_unique<clientRequests>(clientParts{config_, *stats_, log_, *conversations_, changed, tuning_.clock});
    addMissingSigningKeys();
    presence_->onChange = changed;
}

state::~state() {
    // The watch reads through the provider's peers; it stops before the loops do.
    client_.reset();
    provider_.reset();
}

stateView state::snapshot(unsigned parts) {
    stateView v;
    v.cfg = config_.copy();
    v.providerRunning = provider_->running();
    if (parts & viewLogs) v.logs = log_.lines();
    if (parts & viewLogsJSON) v.logsJSON = log_.linesJSON();
    auto open = client_->approvals(v.cfg.Consumer);
    v.approvals = std::move(open.all);
    v.approvalsOK = open.carried;
    // A client whose faces read no job still learns its relay's features and its requests.
    if (v.cfg.Consumer) client_->startWatch();
    v.enrolling = enrolling_.load() > 0;
    if (parts & viewHistory) std::tie(v.counters, v.records) = stats_->snapshot();
    if (parts & viewHistoryJSON) v.historyJSON = stats_->snapshotJSON();
    return v;
}

void state::notifyChange() {
    if (onChange_) onChange_();
}

void state::resetStatistics() {
    stats_->reset();
    notifyChange();
}

}  // namespace korvane
