/*
 * Holds the requests claude is waiting on in open_, with order_ listing the same ids as they came;
 * both change together under mu_. record adds a request or takes it back, decide answers and
 * removes one, and takeOpen empties what is left. The events are called after the lock is
 * released, so a handler may call decide straight from asked.
 */
#include "agents/claude_turn.hpp"

#include <algorithm>

#include "agents/json_text.hpp"

namespace korvane {

std::string refusalFor(permissionMode mode, bool answerable) {
    if (mode == permissionMode::readOnly) return "this conversation is read only: nothing may be changed";
    if (!answerable) return "nobody can answer the agent's requests here";
    return {};
}

claudeTurn::claudeTurn(std::shared_ptr<platform::inputFeed> feed, permissionMode mode, std::string folder,
                       std::string refusal)
    : feed_(std::move(feed)), mode_(mode), folder_(std::move(folder)), refusal_(std::move(refusal)) {}

void claudeTurn::record(const Json& record, const turnEvents& events) {
    if (std::string id = readClaudeCancel(record); !id.empty()) {
        bool wasOpen = false;
        {
            std::lock_guard lk(mu_);
            wasOpen = open_.erase(id) > 0;
            std::erase(order_, id);
        }
        if (wasOpen && events.withdrawn) events.withdrawn(id);
        return;
    }
    auto ask = readClaudeAsk(record, folder_);
    if (!ask) return;
    if (!refusal_.empty()) {
        feed_->write(claudeDecisionLine(*ask, {.what = verdict::deny, .reason = refusal_}, mode_));
        return;
    }
    const approvalRequest request = ask->request;
    {
        std::lock_guard lk(mu_);
        // An id that is already open keeps its first request: it is neither asked again nor listed
        // twice in order_.
        if (!open_.emplace(request.id, std::move(*ask)).second) return;
        order_.push_back(request.id);
    }
    if (events.asked) events.asked(request);
}

bool claudeTurn::decide(const std::string& id, const approvalDecision& d) {
    std::lock_guard lk(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return false;
    // Written with mu_ still held, so a withdrawal in record either comes first and makes this
    // return false, or finds the request already gone.
    feed_->write(claudeDecisionLine(it->second, d, mode_));
    open_.erase(it);
    std::erase(order_, id);
    return true;
}

void claudeTurn::refuse(const std::string& id, const std::string& reason) {
    claudeAsk unread;
    // Such a request never entered open_, so the denial is built from the id alone.
    unread.request.id = id;
    feed_->write(claudeDecisionLine(unread, {.what = verdict::deny, .reason = reason}, mode_));
}

bool claudeTurn::interrupt() {
    std::lock_guard lk(mu_);
    if (interrupted_) return false;
    interrupted_ = true;
    feed_->write(claudeInterruptLine("korvane-interrupt"));
    return true;
}

std::vector<std::string> claudeTurn::takeOpen() {
    std::lock_guard lk(mu_);
    open_.clear();
    return std::exchange(order_, {});
}

}  // namespace korvane
