// What korvane writes to `codex app-server`: JSON-RPC messages, one a line,
// each text ending in its line feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agents/permission_mode.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

// The sandbox and approval policy a permission mode runs codex with.
struct codexPolicy {
    std::string_view sandbox;
    std::string_view approvalPolicy;
};
codexPolicy codexPolicyOf(permissionMode m);

// `initialize` and the `initialized` notification after it.
std::string codexInitialize(int64_t id, std::string_view clientVersion);
// A new thread in `cwd`, or with `thread` set that thread continued. The
// model is left to codex's own configuration, as `codex exec` left it.
std::string codexOpenThread(int64_t id, const std::string& thread, const std::string& cwd, permissionMode mode);
std::string codexTurnStart(int64_t id, const std::string& thread, const std::string& prompt);
std::string codexTurnInterrupt(int64_t id, const std::string& thread, const std::string& turn);
// The answer to the server's request `id`.
std::string codexResult(const Json& id, const Json& result);
// A request korvane cannot answer, refused so that codex does not wait on it.
std::string codexRefusal(const Json& id, std::string_view message);

}  // namespace korvane
