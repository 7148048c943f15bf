#include "app/backends.hpp"

#include <map>
#include <mutex>

#include "base/hex.hpp"
#include "base/quote.hpp"
#include "protocol/secrets.hpp"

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

// The mock's sessions, counted for this process: a continued session it has
// not seen (the provider was restarted meanwhile) goes on from turn 2.
class mockSessions {
public:
    // The turn a run of `session` is on, counting this one.
    int next(const std::string& session) {
        std::lock_guard lk(mu_);
        auto [it, added] = turns_.try_emplace(session, 1);
        ++it->second;
        if (turns_.size() > kMaxSessions) turns_.clear();  // a mock: forgetting is harmless
        return it->second;
    }

private:
    static constexpr size_t kMaxSessions = 1000;
    std::mutex mu_;
    std::map<std::string, int> turns_;
};

mockSessions& sessionsOfMock() {
    static mockSessions s;
    return s;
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

Detection mockBackend::Detect() {
    Detection d;
    d.Found = true;
    d.Version = "mock";
    return d;
}

std::string mockBackend::Name() { return "mock"; }

RunOutput mockBackend::Run(const Context&, const std::string& prompt, const workFolder& cwd,
                           const progressSink& progress, const std::string& session) {
    RunOutput out;
    std::string turn;
    if (session.empty()) {
        auto id = randomBytes(8);
        if (!id) return {RunResult{}, Error::wrap("mock session: %w", id.error())};
        out.result.Session = "mock-" + hexEncode(*id);
    } else {
        if (auto ok = checkSessionID(session); !ok) return {RunResult{}, ok.error()};
        out.result.Session = session;
        turn = " (turn " + std::to_string(sessionsOfMock().next(session)) + " of session " + session + ")";
    }
    if (progress) progress("[korvane mock] working on it\n");
    out.result.Text = "[korvane mock] home agent received: " + quote(prompt) + " (cwd=" + cwd.path + ")" + turn;
    out.result.Used.OutputTokens = estimateTokens(out.result.Text);
    out.result.Used.InputTokens = estimateTokens(prompt);
    out.result.Used.TokensEstimated = true;
    return out;
}

}  // namespace korvane
