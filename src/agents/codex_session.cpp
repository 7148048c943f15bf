// The codex backend: one turn of `codex app-server`, a session on standard
// input and output that can stop to ask its user. Its standard input stays
// open for the decisions and the interrupt; the turn ends cleanly when the
// context does, and the tool's tree is killed when codex does not end it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "agents/agent_tool.hpp"
#include "agents/agent_tools.hpp"
#include "agents/backends.hpp"
#include "agents/codex_protocol.hpp"
#include "agents/executor.hpp"
#include "agents/git_folder.hpp"
#include "agents/tool_output.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

// How long an interrupted turn has to end itself before its tree is killed,
// and a finished one to exit once its input is closed.
constexpr auto kGrace = std::chrono::seconds(3);

// What the output thread, the decisions' thread and the watcher share. A
// decision may come while a request is being reported (a caller that decides
// at once), hence the recursive lock.
struct sessionState {
    sessionState(const turnRequest& turn, const std::string& cwd, const turnEvents& events)
        : protocol(turn.prompt, cwd, turn.session, turn.mode, events, [this](std::string line) { feed->write(line); }) {
    }

    std::recursive_mutex mu;
    std::condition_variable_any cv;
    std::shared_ptr<platform::inputFeed> feed = std::make_shared<platform::inputFeed>();
    codexProtocol protocol;
    bool over = false;  // Run has returned or is about to: nothing more is handed in
    bool exited = false;

    void takeDecisions(decisionBox& box) {
        std::lock_guard lk(mu);
        if (over) return;
        while (auto d = box.take()) protocol.decide(d->first, d->second);
    }
};

// Waits for the context to end or the turn to finish, then sees the tool out.
void watch(const Context& ctx, sessionState& s, const Context& run) {
    auto wake = ctx.onCancel([&] {
        std::lock_guard lk(s.mu);
        s.cv.notify_all();
    });
    std::unique_lock lk(s.mu);
    auto ended = [&] { return s.exited || s.protocol.finished() || ctx.cancelled(); };
    if (auto deadline = ctx.deadline()) s.cv.wait_until(lk, *deadline, ended);
    else s.cv.wait(lk, ended);
    if (s.exited) return;
    const bool interrupted = !s.protocol.finished();
    if (interrupted) s.protocol.interrupt();
    s.cv.wait_for(lk, kGrace, [&] { return s.exited || (interrupted && s.protocol.finished()); });
    if (s.exited) return;
    lk.unlock();
    run.cancel();
}

}  // namespace

const agentTool& codexTool() {
    static const agentTool tool{
        .name = "codex",
        .key = "codex",
        .shortLabel = "Codex",
        .label = "Codex",
        .turn = turnStyle::session,
        .asks = true,
        .make = [](const std::string& path, const toolSettings& settings) -> std::shared_ptr<backend> {
            auto b = std::make_shared<codexBackend>();
            b->path = path;
            b->outsideGit = settings.codexOutsideGit;
            return b;
        },
    };
    return tool;
}

codexBackend::codexBackend() : describedBackend(codexTool()) {}

RunOutput codexBackend::Run(const Context& ctx, const turnRequest& turn, const turnEvents& events,
                            decisionBox* decisions) {
    if (!turn.session.empty())
        if (auto ok = checkSessionID(turn.session); !ok) return {RunResult{}, ok.error()};
    const std::string folder = turn.cwd.opened ? turn.cwd.opened->realPath() : turn.cwd.path;
    // `codex exec` refused such a folder itself; app-server takes any, so
    // the setting that lets codex work there is kept here.
    if (!outsideGit && !insideGitRepository(folder))
        return {RunResult{.Text = "this folder is not inside a git repository", .Used = {}, .Session = {}},
                Error(std::string("codex works only in a git repository; the provider setting \"") +
                      kCodexOutsideGitSetting + "\" lets it work in this folder")};

    auto s = std::make_shared<sessionState>(turn, turn.cwd.path, events);
    if (decisions)
        decisions->onPut([weak = std::weak_ptr(s), decisions] {
            if (auto held = weak.lock()) held->takeDecisions(*decisions);
        });
    {
        std::lock_guard lk(s->mu);
        s->protocol.start("1");
    }
    toolOutput lines(
        kRecordLineBytes,
        [&](std::string_view l, bool whole) {
            std::lock_guard lk(s->mu);
            std::string progress = s->protocol.line(l, whole);
            if (s->protocol.finished()) {
                // Its end of input is what ends app-server.
                s->feed->close();
                s->cv.notify_all();
            }
            return progress;
        },
        events.progress);

    platform::processOptions opts;
    opts.folder = turn.cwd.opened;
    opts.feed = s->feed;
    cappedBuffer errors;
    opts.errors = [&](std::string_view chunk) { errors.Write(chunk); };
    const Context run = Context::background();
    std::thread watcher([&] { watch(ctx, *s, run); });
    CLIOutput cli = runCLI(run, path, {"app-server"}, turn.cwd.path, opts, [&](std::string_view c) { lines.write(c); });
    lines.finish();
    cli.errors = errors.String();
    {
        std::lock_guard lk(s->mu);
        s->exited = true;
        s->over = true;
        s->feed->close();
        s->cv.notify_all();
    }
    watcher.join();
    if (decisions) decisions->onPut({});

    const codexTurnResult& done = s->protocol.result();
    RunResult r = done.result;
    // A turn that failed before it said anything: its answer is why.
    if (isBlank(r.Text)) r.Text = done.failure ? *done.failure : s->protocol.finished() ? "" : failureText(cli);
    // Without the turn's counts (a failed or killed run) both are estimated.
    if (!done.usage) {
        r.Used.OutputTokens = estimateTokens(r.Text);
        r.Used.InputTokens = estimateTokens(turn.prompt);
        r.Used.TokensEstimated = true;
    }
    r.Session = firstNonEmpty({s->protocol.thread(), turn.session});
    r.Text = withDenials(std::move(r.Text), done.denied,
                         {turn.cwd.path, turn.cwd.opened ? turn.cwd.opened->realPath() : ""});
    std::optional<Error> err;
    if (ctx.done())
        err = Error::withPrefix("codex exited: ",
                                Error(ctx.cancelled() ? "context canceled" : "context deadline exceeded"));
    else if (done.failure)
        err = cli.err ? Error::causedBy("codex reported an error: " + *done.failure, std::move(*cli.err))
                      : Error("codex reported an error: " + *done.failure);
    else if (!s->protocol.finished()) err = cli.err ? std::move(cli.err) : Error("codex exited before its turn ended");
    return {std::move(r), std::move(err), std::move(cli.errors)};
}

}  // namespace korvane
