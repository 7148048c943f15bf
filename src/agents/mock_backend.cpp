// The mock: answers every prompt itself, so the whole system can be tried
// without any agent tool installed. A prompt that asks it to write makes it
// want to write a note into the work folder, which goes through the turn's
// permission mode and, in "ask me", through a request and its decision: the
// whole approval path, end to end, without a real tool.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "agents/agent_tool.hpp"
#include "agents/agent_tools.hpp"
#include "agents/backends.hpp"
#include "base/fspath.hpp"
#include "base/hex.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "platform/atomic_file.hpp"

namespace korvane {

namespace {

constexpr const char* kNoteFile = "mock-note.txt";
constexpr const char* kNoteLine = "a note from the korvane mock";
constexpr auto kTick = std::chrono::milliseconds(50);

// The mock's sessions, counted for this process: a continued session it has
// not seen (the provider was restarted meanwhile) goes on from turn 2. A
// session whose writes were allowed for the conversation is remembered here
// too, in memory only, as a tool's own session would.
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
    bool writesAllowed(const std::string& session) {
        std::lock_guard lk(mu_);
        return writers_.contains(session);
    }
    void allowWrites(const std::string& session) {
        std::lock_guard lk(mu_);
        if (writers_.size() >= kMaxSessions) writers_.clear();  // forgotten: the mock asks again
        writers_.insert(session);
    }

private:
    static constexpr size_t kMaxSessions = 1000;
    std::mutex mu_;
    std::map<std::string, int> turns_;
    std::set<std::string> writers_;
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

// Waits for the decision on request `id`, or for the context to end
// (nullopt). Decisions on other ids are not this turn's and are dropped.
std::optional<approvalDecision> awaitDecision(const Context& ctx, decisionBox& box, const std::string& id) {
    // Shared with the wake-ups, which may still run on another thread after
    // this has returned.
    struct signal {
        std::mutex mu;
        std::condition_variable cv;
        bool woken = false;
        void wake() {
            {
                std::lock_guard lk(mu);
                woken = true;
            }
            cv.notify_all();
        }
    };
    auto sig = std::make_shared<signal>();
    box.onPut([sig] { sig->wake(); });
    auto onCancel = ctx.onCancel([sig] { sig->wake(); });
    std::optional<approvalDecision> got;
    for (;;) {
        while (auto d = box.take()) {
            if (d->first == id) got = std::move(d->second);
        }
        if (got || ctx.done()) break;
        std::unique_lock lk(sig->mu);
        // A tick bounds the wait for the deadline, which raises no wake-up.
        sig->cv.wait_for(lk, kTick, [&] { return sig->woken; });
        sig->woken = false;
    }
    box.onPut({});
    return got;
}

std::string deniedText(const approvalDecision& d) {
    std::string why = std::string(trimSpace(d.reason));
    return std::string("did not write ") + kNoteFile + ": writing it was denied" +
           (why.empty() ? "" : " (" + why + ")");
}

// What the mock does about the note it was asked to write: the line the
// answer ends with, and the error when the turn was stopped meanwhile.
struct noteOutcome {
    std::string text;
    std::optional<Error> err;
};

noteOutcome writeNote(const std::string& folder) {
    std::string path = fromPath(toPath(folder) / kNoteFile);
    if (auto ok = platform::writeFileAtomic(path, std::string(kNoteLine) + "\n"); !ok)
        return {std::string("could not write ") + kNoteFile + ": " + ok.error().message(), std::nullopt};
    return {std::string("wrote ") + kNoteFile + " in " + folder, std::nullopt};
}

noteOutcome handleNote(const Context& ctx, const turnRequest& turn, const std::string& session,
                       const turnEvents& events, decisionBox* decisions) {
    const std::string folder = turn.cwd.opened ? turn.cwd.opened->realPath() : turn.cwd.path;
    switch (turn.mode) {
    case permissionMode::readOnly:
        return {std::string("did not write ") + kNoteFile + ": the conversation is read only", std::nullopt};
    case permissionMode::edits:
    case permissionMode::fullAuto: return writeNote(folder);
    case permissionMode::ask: break;
    }
    if (sessionsOfMock().writesAllowed(session)) return writeNote(folder);
    if (!decisions || !events.asked)
        return {std::string("did not write ") + kNoteFile + ": nobody can be asked in this run", std::nullopt};

    approvalRequest req;
    req.id = "mock-write-1";
    req.kind = "edit";
    req.tool = "Write";
    req.file = kNoteFile;
    req.folder = folder;
    req.diff = std::string("+") + kNoteLine + "\n";
    req.reason = std::string("the prompt asks me to write, so I want to write ") + kNoteFile;
    events.asked(req);
    auto decision = awaitDecision(ctx, *decisions, req.id);
    if (!decision) {
        if (events.withdrawn) events.withdrawn(req.id);
        return {std::string("did not write ") + kNoteFile + ": the turn was stopped while waiting for a decision",
                Error(ctx.cancelled() ? "context canceled" : "context deadline exceeded")};
    }
    switch (decision->what) {
    case verdict::deny: return {deniedText(*decision), std::nullopt};
    case verdict::allowForConversation: sessionsOfMock().allowWrites(session); break;
    case verdict::allow: break;
    }
    return writeNote(folder);
}

bool asksToWrite(std::string_view prompt) { return lowerASCII(prompt).find("write") != std::string::npos; }

}  // namespace

const agentTool& mockTool() {
    static const agentTool tool{
        .name = "mock",
        .key = "mock",
        .shortLabel = "Mock",
        .label = "Mock",
        .turn = turnStyle::builtIn,
        .asks = true,
        .make = [](const std::string&, const toolSettings&) -> std::shared_ptr<backend> {
            return std::make_shared<mockBackend>();
        },
    };
    return tool;
}

mockBackend::mockBackend() : describedBackend(mockTool()) {}

RunOutput mockBackend::Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                           decisionBox* decisions) {
    RunOutput out;
    std::string turnText;
    if (turn.session.empty()) {
        out.result.Session = newSessionID();
    } else {
        if (auto ok = checkSessionID(turn.session); !ok) return {RunResult{}, ok.error()};
        out.result.Session = turn.session;
        turnText = " (turn " + std::to_string(sessionsOfMock().next(turn.session)) + " of session " + turn.session +
                   ")";
    }
    if (events.progress) events.progress("[korvane mock] working on it\n");
    out.result.Text = "[korvane mock] home agent received: " + quote(turn.prompt) + " (cwd=" + turn.cwd.path + ")" +
                      turnText;
    if (asksToWrite(turn.prompt)) {
        noteOutcome note = handleNote(ctx, turn, out.result.Session, events, decisions);
        out.result.Text += "\n[korvane mock] " + note.text;
        out.err = std::move(note.err);
    }
    out.result.Used.OutputTokens = estimateTokens(out.result.Text);
    out.result.Used.InputTokens = estimateTokens(turn.prompt);
    out.result.Used.TokensEstimated = true;
    return out;
}

}  // namespace korvane
