// The mock: answers every prompt itself, so the whole system can be tried
// without any agent tool installed.
#include <map>
#include <mutex>
#include <random>

#include "agents/backends.hpp"
#include "base/hex.hpp"
#include "base/quote.hpp"

namespace korvane {

namespace {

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

// A name for a new mock session. It guards nothing, so the system's random
// source is enough.
std::string newSessionID() {
    std::random_device rd;
    std::string bytes;
    for (int i = 0; i < 2; ++i) {
        uint32_t v = rd();
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return "mock-" + hexEncode(bytes);
}

}  // namespace

Detection mockBackend::Detect() {
    Detection d;
    d.Found = true;
    d.Version = "mock";
    return d;
}

std::string mockBackend::Name() { return "mock"; }

RunOutput mockBackend::Run(const Context&, const turnRequest& turn, const turnEvents& events, decisionBox*) {
    RunOutput out;
    std::string turnText;
    if (turn.session.empty()) {
        out.result.Session = newSessionID();
    } else {
        if (auto ok = checkSessionID(turn.session); !ok) return {RunResult{}, ok.error()};
        out.result.Session = turn.session;
        turnText = " (turn " + std::to_string(sessionsOfMock().next(turn.session)) + " of session " + turn.session + ")";
    }
    if (events.progress) events.progress("[korvane mock] working on it\n");
    out.result.Text =
        "[korvane mock] home agent received: " + quote(turn.prompt) + " (cwd=" + turn.cwd.path + ")" + turnText;
    out.result.Used.OutputTokens = estimateTokens(out.result.Text);
    out.result.Used.InputTokens = estimateTokens(turn.prompt);
    out.result.Used.TokensEstimated = true;
    return out;
}

}  // namespace korvane
