#include "app/state.hpp"

#include "base/fspath.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/timefmt.hpp"
#include "platform/atomic_file.hpp"

namespace korvane {

namespace {

// Kept in memory only when there is no configuration file.
std::string conversationsPath(const std::string& cfgPath) { return besideConfig(cfgPath, "conversations.json"); }

homePin pinnedHome(const appConfig& cfg) { return {cfg.Trust.HomeDeviceID, cfg.Trust.HomeSealKey}; }

}  // namespace

state::state(stateSetup setup)
    : cfgPath_(std::move(setup.cfgPath)),
      detection_(std::move(setup.detection)),
      conversations_(std::make_unique<conversationBook>(conversationsPath(cfgPath_),
                                                        [this](const std::string& line) { logf(line); })),
      nonces_(std::make_unique<nonceStore>(noncesPathFor(cfgPath_))),
      cfg_(std::move(setup.cfg)),
      outbox_(std::make_unique<resultOutbox>([this](const std::string& line) { logf(line); })) {
    if (auto problem = conversations_->load()) logf(*problem);
    openNonces();
    addMissingSigningKeys();
    presence_->onChange = [this] { notifyChange(); };
    startWithSystem_ = platform::autostartEnabled();
}

void state::openNonces() {
    std::vector<seenNonce> legacy;
    int64_t legacyFloor = 0;
    {
        std::lock_guard lk(mu_);
        legacy = cfg_.Trust.Seen;
        legacyFloor = cfg_.Trust.SeenFloor;
    }
    auto opened = nonces_->open(legacy, legacyFloor, clock());
    for (const auto& note : opened.notes) logf(note);
    if (!opened.migrated) return;
    // In their own file now: the configuration's next save leaves them out.
    std::lock_guard lk(mu_);
    cfg_.Trust.Seen.clear();
    cfg_.Trust.SeenFloor = 0;
}

stateView state::snapshot(unsigned parts) {
    stateView v;
    bool homeKeyChanged = false;
    {
        std::lock_guard lk(mu_);
        v.cfg = cfg_;
        v.providerRunning = provRunning_;
        if (parts & viewLogs) v.logs = logs_;
        if (parts & viewLogsJSON) v.logsJSON = logsJSON();
        v.approvals = approvals_.all();
        v.approvalsOK = approvalsCarriedLocked();
        homeKeyChanged = homeKeyChanged_;
    }
    // A client whose faces read no job still learns its relay's features and its requests.
    if (v.cfg.Consumer) startClientWatch();
    v.enrolling = enrolling_.load() > 0;
    v.startWithSystem = startWithSystem_.load();
    v.detection = detection_;
    v.trust = trustFactsOf(v.cfg, homeKeyChanged);
    if (parts & viewHistory) std::tie(v.counters, v.records) = stats_->snapshot();
    if (parts & viewHistoryJSON) v.historyJSON = stats_->snapshotJSON();
    if ((parts & viewHome) && v.cfg.Consumer) v.home = presence_->current(v.cfg.Consumer, pinnedHome(v.cfg));
    if (parts & viewConversations) v.conversations = conversations_->list();
    v.now = Time::now();
    return v;
}

homePresence state::homePresenceNow() {
    std::shared_ptr<const Client> consumer;
    homePin pin;
    {
        std::lock_guard lk(mu_);
        consumer = cfg_.Consumer;
        pin = pinnedHome(cfg_);
    }
    return presence_->current(consumer, pin);
}

void state::changeConfig(const std::function<void(appConfig&)>& change) {
    std::lock_guard lk(mu_);
    change(cfg_);
}

Status state::save() {
    std::lock_guard lk(mu_);
    return saveLocked();
}

Status state::saveLocked() {
    auto folder = fromPath(toPath(cfgPath_).parent_path());
    if (auto made = platform::createFolderChain(folder); !made) return made;
    return platform::writeFileAtomic(cfgPath_, encodeConfig(cfg_));
}

void state::logf(const std::string& message) {
    std::string line = Time::now().clock() + " " + message;
    {
        std::lock_guard lk(mu_);
        logs_.push_back(line);
        if (logs_.size() > maxLogLines) logs_.erase(logs_.begin(), logs_.begin() + (logs_.size() - maxLogLines));
        ++logsChanged_;
    }
    processLog(line);
}

std::shared_ptr<const std::string> state::logsJSON() {
    if (logsJSON_ && logsJSONAt_ == logsChanged_) return logsJSON_;
    std::string out;
    if (logs_.empty()) {
        out = "null";
    } else {
        out += '[';
        for (size_t i = 0; i < logs_.size(); ++i) {
            if (i) out += ',';
            out += jsonCompact(Json(logs_[i]));
        }
        out += ']';
    }
    logsJSONAt_ = logsChanged_;
    logsJSON_ = std::make_shared<const std::string>(std::move(out));
    return logsJSON_;
}

void state::notifyChange() {
    if (onChange_) onChange_();
}

void state::resetStatistics() {
    stats_->reset();
    notifyChange();
}

}  // namespace korvane
