#include "agents/backends.hpp"

#include "agents/agent_tools.hpp"
#include "base/quote.hpp"

namespace korvane {

backend::~backend() = default;

Status checkSessionID(std::string_view id) {
    constexpr size_t kMaxSessionID = 128;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // The first character may not be "-": an id that reads as an option
    // would switch the tool's own settings (its permissions, say).
    bool plain = !id.empty() && id.size() <= kMaxSessionID && alnum(id.front());
    for (char c : id) {
        if (!(alnum(c) || c == '-' || c == '_')) plain = false;
    }
    if (plain) return {};
    return fail("session id " + quoteN(std::string(id), 40) +
                " refused: a session id is 1 to 128 letters, digits, \"-\" or \"_\", starting with a letter or digit");
}

// A fresh instance per call: the tool's path is detected again for every job,
// so a tool installed or removed while the program runs is picked up.
Result<std::shared_ptr<backend>> backendByName(const std::string& name, const toolSettings& settings) {
    const agentTool* tool = name.empty() ? agentTools().front() : findTool(name);
    if (!tool) return fail("unknown backend " + quote(name) + " (this agent supports: " + toolNamesText() + ")");
    std::string path;
    if (tool->turn != turnStyle::builtIn) {
        Detection d = detectTool(*tool);
        if (!d.Found) return fail("backend " + quote(name) + " not found on this PC (not on PATH)");
        path = d.Path;
    }
    if (tool->turn == turnStyle::oneShot) return oneShotBackend(*tool, path);
    return tool->make(path, settings);
}

}  // namespace korvane
