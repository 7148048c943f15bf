#include "agents/backends.hpp"

#include "base/quote.hpp"

namespace korvane {

backend::~backend() = default;

namespace {

// A fresh instance per call: the tool's path is detected again for every job,
// so a tool installed or removed while the program runs is picked up.
template <class B>
Result<std::shared_ptr<backend>> detected(const std::string& name) {
    auto b = std::make_shared<B>();
    Detection d = b->Detect();
    if (!d.Found) return fail("backend " + quote(name) + " not found on this PC (not on PATH)");
    b->path = d.Path;
    return std::shared_ptr<backend>(std::move(b));
}

}  // namespace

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

Result<std::shared_ptr<backend>> backendByName(const std::string& name, const toolSettings& settings) {
    if (name.empty() || name == "claude") return detected<claudeBackend>(name);
    if (name == "codex") {
        auto b = detected<codexBackend>(name);
        if (b) static_cast<codexBackend&>(**b).outsideGit = settings.codexOutsideGit;
        return b;
    }
    if (name == "agy" || name == "antigravity") return detected<agyBackend>(name);
    if (name == "mock") return std::shared_ptr<backend>(std::make_shared<mockBackend>());
    return fail("unknown backend " + quote(name) + " (this agent supports: claude, codex, agy)");
}

}  // namespace korvane
