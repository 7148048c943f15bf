// The control traffic of one claude turn: the tool's requests handed to its
// user as they come, decisions written back the moment they are made (from
// any thread), the interrupt when the turn is stopped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/agent_turn.hpp"
#include "agents/claude_control.hpp"
#include "platform/input_feed.hpp"

namespace korvane {

// Why a session in `mode` denies every request without asking: "" when it
// asks. A read-only session runs in claude's "default" mode, where every
// change asks; without anyone to answer (`answerable` false) a request would
// wait forever.
std::string refusalFor(permissionMode mode, bool answerable);

class claudeTurn {
public:
    // `mode` is the one the session runs in; `folder` is where it runs. With
    // a `refusal` every request is denied with it at once and nobody is
    // asked: see refusalFor.
    claudeTurn(std::shared_ptr<platform::inputFeed> feed, permissionMode mode, std::string folder,
               std::string refusal = {});

    // On the session's thread: one record of the tool's that may be control
    // traffic. A request is reported through `events.asked`, or denied at
    // once in a read-only session; a request the tool takes back
    // through `events.withdrawn`.
    void record(const Json& record, const turnEvents& events);

    // From any thread: answers open request `id`. False when it is not open
    // (never made, already answered or taken back): nothing is written.
    bool decide(const std::string& id, const approvalDecision& d);

    // On the session's thread: denies request `id`, which could not be read
    // and so cannot be shown, with `reason`.
    void refuse(const std::string& id, const std::string& reason);

    // Asks the tool once to stop the turn; false when already asked.
    bool interrupt();

    // The requests still open, oldest first, now no longer open: when the
    // turn has ended they can never be answered.
    std::vector<std::string> takeOpen();

private:
    std::shared_ptr<platform::inputFeed> feed_;
    const permissionMode mode_;
    const std::string folder_;
    const std::string refusal_;
    std::mutex mu_;
    std::map<std::string, claudeAsk> open_;
    std::vector<std::string> order_;  // open_'s keys as they came
    bool interrupted_ = false;
};

}  // namespace korvane
