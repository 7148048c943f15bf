/*
 * Wires the application's parts together, takes the two that run work down first, and gathers what
 * the faces draw into one view. The constructor hands the parts references to the shared
 * configuration, statistics and log, so those must outlive the provider and the client. News from
 * a part runs through notifyChange to the hook a face has set. snapshot asks one part after
 * another, so a change made between two reads may show in the later one alone.
 */
#include "app/state.hpp"

#include "base/fspath.hpp"

namespace korvane {

namespace {

// Kept in memory only when there is no configuration file.
std::string conversationsPath(const std::string& cfgPath) { return besideConfig(cfgPath, "conversations.json"); }

}  // namespace

// The conversations' path is taken from config_, because setup.cfgPath has already been moved
// away; this works since config_ is declared, and so built, before conversations_.
state::state(stateSetup setup)
    : tuning_(std::move(setup.tuning)),
      detection_(std::move(setup.detection)),
      config_(std::move(setup.cfgPath), std::move(setup.cfg)),
      conversations_(std::make_unique<conversationBook>(conversationsPath(config_.path()),
                                                        [this](const std::string& line) { logf(line); })) {
    if (auto problem = conversations_->load()) logf(*problem);
    // Copies of this lambda go to the parts. It looks the hook up when called, so a hook set after
    // construction is still reached.
    auto changed = [this] { notifyChange(); };
    provider_ = std::make_unique<homeProvider>(
        providerParts{config_, *stats_, log_, changed, tuning_.clock, tuning_.provider});
    client_ = std::make_unique<clientRequests>(
        clientParts{config_, *stats_, log_, *conversations_, changed, tuning_.clock});
    addMissingSigningKeys();
    presence_->onChange = changed;
    startWithSystem_ = platform::autostartEnabled();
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
    v.startWithSystem = startWithSystem_.load();
    v.detection = detection_;
    v.trust = trustFactsOf(v.cfg, client_->homeKeyChangedSeen());
    if (parts & viewHistory) std::tie(v.counters, v.records) = stats_->snapshot();
    if (parts & viewHistoryJSON) v.historyJSON = stats_->snapshotJSON();
    if ((parts & viewHome) && v.cfg.Consumer)
        v.home = presence_->current(v.cfg.Consumer, {v.cfg.Trust.HomeDeviceID, v.cfg.Trust.HomeSealKey});
    if (parts & viewConversations) v.conversations = conversations_->list();
    v.now = Time::now();
    return v;
}

void state::notifyChange() {
    if (onChange_) onChange_();
}

// The counters are cleared before the hook runs, so a face that reads at once sees the fresh ones.
void state::resetStatistics() {
    stats_->reset();
    notifyChange();
}

}  // namespace korvane
