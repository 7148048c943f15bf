/*
 * Builds the JSON-RPC text for one codex turn and keeps no state: the caller supplies the ids and
 * does the writing. Client calls pass through `request`, and every message ends in `line`, which
 * makes it compact JSON plus a line feed. The thread must be opened before a turn can name it, and
 * an interrupt needs the ids of both.
 */
#include "agents/codex_requests.hpp"

#include "base/json.hpp"

namespace korvane {
namespace {

std::string line(Json message) { return jsonCompact(message) + "\n"; }

std::string request(int64_t id, std::string_view method, Json params) {
    return line(Json{{"id", id}, {"method", method}, {"params", std::move(params)}});
}

}  // namespace

// The views point at string literals, so the returned policy may outlive the call.
codexPolicy codexPolicyOf(permissionMode m) {
    switch (m) {
    case permissionMode::readOnly: return {"read-only", "never"};
    case permissionMode::ask: return {"read-only", "on-request"};
    case permissionMode::edits: return {"workspace-write", "on-request"};
    case permissionMode::fullAuto: return {"danger-full-access", "never"};
    }
    // A value outside the enum gets the tightest pair, the same as readOnly.
    return {"read-only", "never"};
}

// Returns two lines but uses one id: `initialized` is a notification, which carries no id and gets
// no answer.
std::string codexInitialize(int64_t id, std::string_view clientVersion) {
    return request(id, "initialize",
                   {{"clientInfo", {{"name", "korvane"}, {"title", "korvane"}, {"version", clientVersion}}},
                    {"capabilities", {{"experimentalApi", false}, {"requestAttestation", false}}}}) +
           line(Json{{"method", "initialized"}});
}

std::string codexOpenThread(int64_t id, const std::string& thread, const std::string& cwd, permissionMode mode) {
    const codexPolicy policy = codexPolicyOf(mode);
    // Always the user: eligible accounts otherwise have their requests
    // reviewed by an automatic reviewer on the vendor's side.
    Json params = {{"cwd", cwd},
                   {"approvalPolicy", policy.approvalPolicy},
                   {"approvalsReviewer", "user"},
                   {"sandbox", policy.sandbox}};
    // Both paths share `params`, so a resumed thread is also sent this turn's folder, sandbox and
    // approval policy.
    if (thread.empty()) return request(id, "thread/start", std::move(params));
    params["threadId"] = thread;
    params["excludeTurns"] = true;
    return request(id, "thread/resume", std::move(params));
}

std::string codexTurnStart(int64_t id, const std::string& thread, const std::string& prompt) {
    return request(id, "turn/start",
                   {{"threadId", thread},
                    {"input", Json::array({{{"type", "text"}, {"text", prompt}, {"text_elements", Json::array()}}})}});
}

std::string codexTurnInterrupt(int64_t id, const std::string& thread, const std::string& turn) {
    return request(id, "turn/interrupt", {{"threadId", thread}, {"turnId", turn}});
}

// `id` is Json because JSON-RPC ids may be strings or numbers; it goes back as received so that
// the server can match it.
std::string codexResult(const Json& id, const Json& result) { return line(Json{{"id", id}, {"result", result}}); }

// In JSON-RPC, -32601 means "method not found".
std::string codexRefusal(const Json& id, std::string_view message) {
    return line(Json{{"id", id}, {"error", {{"code", -32601}, {"message", message}}}});
}

}  // namespace korvane
