// One turn of `codex app-server` as korvane drives it: the messages to write,
// and every line the server prints read into progress lines, the requests
// it makes of the user, the requests it takes back, and the turn's result.
// It does no I/O: what it writes goes to the writer it is given, its events
// to the turn's events, both on the thread that calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents/agent_turn.hpp"
#include "agents/backends.hpp"
#include "agents/denials.hpp"
#include "base/json.hpp"

namespace korvane {

struct codexTurnResult {
    RunResult result;                    // Text: the turn's last agent message; Used: summed over its model calls
    bool usage = false;                  // the server gave the turn's counts
    std::string status;                  // the turn's end: "completed", "interrupted", "failed"; "" before it ended
    std::optional<std::string> failure;  // the server's own words on what failed
    std::vector<deniedUse> denied;       // commands and changes declined, not run
};

class codexProtocol {
public:
    using writer = std::function<void(std::string line)>;

    codexProtocol(std::string prompt, std::string cwd, std::string thread, permissionMode mode, turnEvents events,
                  writer write);

    // What starts the session: the handshake and the thread's start or resume.
    void start(std::string_view clientVersion);
    // One line the server printed (`whole` as lineSplitter gives it): the
    // progress text it makes, "" for none.
    std::string line(std::string_view text, bool whole);
    // The user's decision on request `id`. False when no such request is open.
    bool decide(const std::string& id, const approvalDecision& decision);
    // Ends the turn early: turn/interrupt once the turn is known, and every
    // open request withdrawn (codex declines them itself).
    void interrupt();

    // The turn has ended, or the session failed before it could start one.
    bool finished() const { return finished_; }
    const codexTurnResult& result() const { return result_; }
    // The thread the turn ran in: the one continued, or the one codex started.
    const std::string& thread() const { return thread_; }

private:
    struct openRequest {
        Json rpcID;
        std::string method;
        Json params;
    };

    int64_t send(const std::function<std::string(int64_t)>& make);
    std::string response(const Json& message);
    std::string notification(const std::string& method, const Json& params);
    void serverRequest(const Json& message, const std::string& method);
    void fail(std::string message);
    // Whether `line` says something new about `key` (an item, the plan).
    bool showsNew(const std::string& key, const std::string& line);

    std::string prompt_, cwd_, thread_;
    permissionMode mode_;
    turnEvents events_;
    writer write_;

    int64_t nextID_ = 1;
    int64_t openID_ = 0, turnStartID_ = 0;
    std::string turn_;
    bool interrupting_ = false, finished_ = false;
    std::map<std::string, openRequest> open_;             // by the id the user sees
    std::unordered_map<std::string, Json> fileChanges_;   // item id -> its changes, for the request that follows
    std::unordered_map<std::string, std::string> shown_;  // item id or "plan" -> its last progress text
    codexTurnResult result_;
};

}  // namespace korvane
