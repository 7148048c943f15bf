#include <algorithm>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "app/home/job_approvals.hpp"
#include "app/home/progress_reporter.hpp"
#include "app/home/run_mode.hpp"
#include "app/home/provider.hpp"
#include "base/fspath.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace korvane {

Result<std::string> allowedCwd(const appConfig& cfg, const std::string& requested) {
    std::string root = cfg.WorkDir.empty() ? paths::currentFolder() : cfg.WorkDir;
    std::string candidate;
    if (isBlank(requested)) candidate = root;
    else if (paths::nativeIsAbs(requested)) candidate = requested;
    else candidate = paths::nativeJoin(root, requested);

    auto cleanCandidate = paths::nativeAbs(candidate);
    if (!cleanCandidate) return fail(cleanCandidate.error());
    std::string cleanRoot = paths::nativeAbs(root).value_or(paths::nativeClean(root));

    const std::string outside = "folder " + *cleanCandidate + " is outside the provider workdir " + cleanRoot;
    if (!paths::nativeInside(*cleanCandidate, cleanRoot)) return fail(outside);

    std::error_code ec;
    if (!std::filesystem::is_directory(toPath(*cleanCandidate), ec))
        return fail("folder does not exist on provider PC: " + *cleanCandidate);

    // The same test on the folders the paths really lead to, so that a link
    // or junction planted inside the work folder cannot lead a job outside it.
    auto realCandidate = paths::resolveExisting(*cleanCandidate);
    auto realRoot = paths::resolveExisting(cleanRoot);
    if (!realCandidate) return fail("folder does not exist on provider PC: " + *cleanCandidate);
    if (!realRoot || !paths::nativeInside(*realCandidate, *realRoot)) return fail(outside);
    return *cleanCandidate;
}

Result<workFolder> openAllowedFolder(const appConfig& cfg, const std::string& requested) {
    auto folder = allowedCwd(cfg, requested);
    if (!folder) return fail(folder.error());
    auto opened = platform::openedFolder::open(*folder);
    if (!opened) return fail("folder does not exist on provider PC: " + *folder);
    std::string root = cfg.WorkDir.empty() ? paths::currentFolder() : cfg.WorkDir;
    std::string cleanRoot = paths::nativeAbs(root).value_or(paths::nativeClean(root));
    auto realRoot = paths::resolveExisting(cleanRoot);
    if (!realRoot || !paths::nativeInside((*opened)->realPath(), *realRoot))
        return fail("folder " + *folder + " is outside the provider workdir " + cleanRoot);
    return workFolder(*folder, *opened);
}

homeProvider::homeProvider(providerParts parts)
    : parts_(std::move(parts)),
      nonces_(std::make_unique<nonceStore>(noncesPathFor(parts_.config.path()))),
      outbox_(std::make_unique<resultOutbox>([this](const std::string& line) { logf(line); })) {
    openNonces();
}

void homeProvider::openNonces() {
    auto [legacy, legacyFloor] = parts_.config.read(
        [](const appConfig& c) { return std::pair(c.Trust.Seen, c.Trust.SeenFloor); });
    auto opened = nonces_->open(legacy, legacyFloor, parts_.clock());
    for (const auto& note : opened.notes) logf(note);
    if (!opened.migrated) return;
    // In their own file now: the configuration's next save leaves them out.
    parts_.config.edit([](appConfig& c) {
        c.Trust.Seen.clear();
        c.Trust.SeenFloor = 0;
    });
}

Status homeProvider::start(bool mock) {
    appConfig copy = parts_.config.copy();
    if (!copy.Provider) return fail("enrol as provider first");
    Context stop = Context::background();
    uint64_t generation;
    {
        std::lock_guard lk(mu_);
        if (running_) return {};
        cancel_ = [stop] { stop.cancel(); };
        running_ = true;
        generation = ++generation_;
    }
    copy.Mock = mock;
    // The provider starts even when the setting cannot be written.
    (void)parts_.config.change([mock](appConfig& c) { c.Mock = mock; });
    {
        std::lock_guard lk(loopsMu_);
        // Reap loops that have ended; never wait for one that is still running.
        std::erase_if(loops_, [](loopTask& t) {
            if (!t.finished->load()) return false;
            t.thread.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        loops_.push_back({std::thread([this, stop, copy, mock, generation, finished] {
                              loop(stop, copy, mock, generation);
                              finished->store(true);
                          }),
                          finished, stop});
    }
    logf(std::string("provider started (mock=") + (mock ? "true" : "false") + ", workdir=" + copy.WorkDir +
         ", default backend=" + copy.DefaultBackend + ")");
    parts_.changed();
    return {};
}

void homeProvider::stop() {
    {
        std::lock_guard lk(mu_);
        if (cancel_) cancel_();
        cancel_ = nullptr;
        running_ = false;
    }
    logf("provider stopped");
    parts_.changed();
}

bool homeProvider::running() {
    std::lock_guard lk(mu_);
    return running_;
}

size_t homeProvider::liveLoops() {
    std::lock_guard lk(loopsMu_);
    return static_cast<size_t>(
        std::count_if(loops_.begin(), loops_.end(), [](const loopTask& t) { return !t.finished->load(); }));
}

homeProvider::~homeProvider() {
    std::lock_guard lk(loopsMu_);
    for (auto& t : loops_) t.stop.cancel();
    for (auto& t : loops_) t.thread.join();
}

namespace {

// How much of a tool's own log one job's log line carries.
constexpr size_t kToolLogRunes = 2000;

SubmitResultRequest answerOf(const RunOutput& out) {
    SubmitResultRequest answer;
    answer.Output = out.result.Text;
    answer.Error = out.err ? out.err->message() : "";
    answer.Used = out.result.Used;
    answer.Session = out.result.Session;
    return answer;
}

// The client's messages to a running job, read through the relay's held read.
messageReader clientMessageReader(std::shared_ptr<const Client> provider, std::string jobID) {
    return [provider = std::move(provider), jobID = std::move(jobID)](int64_t after,
                                                                      const Context& stop) -> Result<clientMessages> {
        auto page = provider->ReadJobMessages(stop, jobID, after);
        if (!page) return fail(page.error());
        clientMessages got;
        for (auto& m : page->Messages) got.messages.emplace_back(m.Seq, std::move(m.Message));
        // Queued again counts as ended too: the job is no longer this agent's.
        got.ended = page->Status != jobStatus::unknown && page->Status != jobStatus::running;
        return got;
    };
}

SubmitResultRequest failedAnswer(std::string error) {
    SubmitResultRequest answer;
    answer.Error = std::move(error);
    return answer;
}

}  // namespace

void homeProvider::deliver(const clientPtr& provider, const Job& job, const SubmitResultRequest& answer,
                           pickUpTime pickedUp) {
    auto sent = provider->SubmitResult(job.ID, answer, job.FromPublicKey);
    if (sent) return;
    logf("submit result " + job.ID + ": " + sent.error().message());
    if (worthRetrying(sent.error()))
        outbox_->keep(provider, job.ID, answer, job.FromPublicKey, pickedUp + parts_.tuning.resultWindow, sent.error());
}

void homeProvider::handBack(const clientPtr& provider, const Job& job, pickUpTime pickedUp) {
    auto released = provider->ReleaseJob(job.ID);
    if (released && *released) {
        logf("job " + job.ID + " handed back to the relay: the provider was stopped");
        return;
    }
    if (!released) logf("release job " + job.ID + ": " + released.error().message());
    // A relay without leases would hold the job for its time limit; the
    // asking PC hears at once instead.
    logf("job " + job.ID + " not run: the provider was stopped");
    deliver(provider, job, failedAnswer("provider stopped before the job started"), pickedUp);
}

void homeProvider::loop(const Context& stop, const appConfig& cfg, bool mock, uint64_t generation) {
    // Asked once a start, at the first job: whether the relay keeps progress
    // (and so carries a cancel back to us).
    std::optional<bool> relayProgress;
    bool relayMessages = false;  // and carries a client's messages to a running job
    while (!stop.done()) {
        // The poll is bound to the stop signal: a stop ends it at once, so no
        // stopped loop is left holding a poll that could still take a job.
        auto polled = cfg.Provider->PollJob(stop);
        auto pickedUp = std::chrono::steady_clock::now();
        const bool got = polled && *polled;
        if (got && parts_.tuning.onJobTaken) parts_.tuning.onJobTaken((*polled)->job);
        if (got && stop.done()) {
            // Taken in the moment of the stop: nothing runs here.
            handBack(cfg.Provider, (*polled)->job, pickedUp);
            break;
        }
        if (stop.done()) break;
        if (!polled) {
            logf("provider poll: " + polled.error().message());
            stop.waitFor(parts_.tuning.pauseAfterFailedPoll);
            continue;
        }
        if (!got) {
            stop.waitFor(parts_.tuning.pauseAfterEmptyPoll);
            continue;
        }
        Job& job = (*polled)->job;
        if (const Status& opened = (*polled)->opened; !opened) {
            // A job whose prompt cannot be opened (sealed for another key, or
            // damaged) is answered failed instead of left running on the relay.
            logf("job " + job.ID + ": " + opened.error().message());
            deliver(cfg.Provider, job,
                    failedAnswer("the home PC could not open the prompt: " + opened.error().message()), pickedUp);
            continue;
        }
        std::optional<admittedJob> signer;
        if (!admitJob(cfg.Provider, job, signer, pickedUp)) continue;
        if (signer) logf("job " + job.ID + " signed by trusted client " + quote(signer->clientName));
        logf("job " + job.ID + " backend=" + quote(job.Backend) +
             (job.Session.empty() ? "" : " session=" + quoteN(job.Session, 40)) + ": " + quoteN(job.Prompt, 80));
        auto started = std::chrono::steady_clock::now();
        std::string label = firstNonEmpty({job.Backend, cfg.DefaultBackend});
        auto rec = parts_.stats.begin("received", job.ID, label, job.Prompt, job.Cwd);
        parts_.changed();

        if (!relayProgress) {
            auto info = cfg.Provider->RelayFeatures();
            if (info) relayProgress = *info && std::ranges::count((*info)->Features, "progress") > 0;
            if (info && *info) relayMessages = std::ranges::count((*info)->Features, "client-messages") > 0;
        }
        // The folder and the tool first: whether the tool can ask decides the mode.
        auto prepared = prepareRun(cfg, job, mock);
        // The ceiling as it stands now: its owner may have lowered it since the start.
        const appConfig now = parts_.config.copy();
        const runMode mode = modeForJob(signer, {modeCeiling(now), relayProgress.value_or(false) && relayMessages,
                                                 prepared && prepared->tool->asks()});
        // A run that may wait for its client keeps its own work clock, which
        // stands still while a request waits; any other run has the plain limit.
        const bool mayAsk = prepared && signer && relayProgress.value_or(false) && relayMessages &&
                            (modeAsks(mode.mode) || mode.mode == permissionMode::fullAuto);
        Context runCtx = mayAsk ? Context::background()
                                : Context::withTimeout(parts_.tuning.jobTimeLimit);  // independent of the stop signal
        std::unique_ptr<progressReporter> reporter;
        progressSink sink;
        if (relayProgress.value_or(false)) {
            reporter = std::make_unique<progressReporter>(
                cfg.Provider, job.ID, job.FromPublicKey,
                [this, runCtx, id = job.ID, provider = cfg.Provider, signer](const std::string& proof) {
                    // A signed job stops only on its own client's signed word:
                    // the relay's mark alone is not enough.
                    if (signer) {
                        auto ok = checkCancel(*provider, signer->content.ClientKey, signer->content.Nonce, proof);
                        if (!ok) {
                            logf("job " + id + ": a cancel not signed by its client was ignored (" +
                                 ok.error().message() + ")");
                            return false;
                        }
                    }
                    logf("job " + id + ": cancelled by the client, stopping the agent");
                    runCtx.cancel();
                    return true;
                },
                [this](const std::string& line) { logf(line); },
                signer ? chunkSealer([provider = cfg.Provider, who = *signer](int64_t seq, const std::string& chunk) {
                    return sealProgress(*provider, who.content.ReplyKey, {who.content.Nonce, seq, chunk});
                })
                       : chunkSealer());
            sink = [r = reporter.get()](std::string_view text) { r->add(text); };
        }
        std::unique_ptr<jobApprovals> approvals;
        if (mayAsk) {
            approvals = std::make_unique<jobApprovals>(jobApprovals::setup{
                .provider = cfg.Provider,
                .jobID = job.ID,
                .signer = *signer,
                .mode = mode.mode,
                .wait = parts_.tuning.approvalWait.count() > 0
                            ? parts_.tuning.approvalWait
                            : std::chrono::duration_cast<std::chrono::milliseconds>(approvalTimeout(now)),
                .workLimit = parts_.tuning.jobTimeLimit,
                .reporter = reporter.get(),
                .read = clientMessageReader(cfg.Provider, job.ID),
                .log = [this](const std::string& line) { logf(line); },
                .run = runCtx,
                .allowedBefore = allowancesOf(signer->content.ClientKey, job.Session),
            });
        }
        RunOutput out;
        if (!prepared) {
            out = {RunResult{}, prepared.error()};
        } else {
            turnEvents events = approvals ? approvals->events() : turnEvents{};
            events.progress = sink;
            out = prepared->tool->Run(
                runCtx, {.prompt = job.Prompt, .cwd = prepared->folder, .session = job.Session, .mode = mode.mode},
                events, approvals ? &approvals->decisions() : nullptr);
            estimateMissingInput(out.result.Used, job.Prompt);
        }
        if (approvals) {
            approvals->finish();
            if (!out.result.Session.empty())
                keepAllowances(signer->content.ClientKey, out.result.Session, approvals->allowedForConversation());
            if (approvals->workUsedUp() && out.err)
                out.err = Error::causedBy("the agent worked its time limit of " +
                                              std::to_string(parts_.tuning.jobTimeLimit.count() / 60000) + " minutes",
                                          std::move(*out.err));
        }
        runCtx.cancel();
        if (reporter) {
            reporter->finish();
            if (reporter->cancelled()) {
                // What a stopped tool printed is no answer.
                out.result.Text.clear();
                out.err = Error(cancelledByClient);
            }
        }
        // The tool's own log (warnings, its log lines) goes to the log only.
        if (!isBlank(out.log))
            logf("job " + job.ID + ": the agent tool wrote " + quoteN(std::string(trimSpace(out.log)), kToolLogRunes));
        if (out.err) {
            logf("job " + job.ID + " failed: " + out.err->detail());
        } else {
            logf("job " + job.ID + " done (" + std::to_string(runeCount(out.result.Text)) + " chars, tokens in " +
                 std::to_string(out.result.Used.InputTokens) + " / out " +
                 std::to_string(out.result.Used.OutputTokens) + ")");
        }
        parts_.stats.finish(rec, out.result, out.err, started);
        parts_.changed();
        if (!out.err) out.result.Text = withNote(out.result.Text, mode.note);

        if (signer) deliverSigned(cfg.Provider, job, *signer, answerOf(out), pickedUp);
        else deliver(cfg.Provider, job, answerOf(out), pickedUp);
    }
    {
        // The end of an old loop must not mark a newer loop as stopped.
        std::lock_guard lk(mu_);
        if (generation_ == generation) running_ = false;
    }
    parts_.changed();
}

namespace {
constexpr size_t kMaxAllowanceSessions = 500;
std::string allowanceKey(const std::string& clientKey, const std::string& session) {
    return clientKey + '\n' + session;
}
}  // namespace

std::vector<std::string> homeProvider::allowancesOf(const std::string& clientKey, const std::string& session) {
    if (session.empty()) return {};
    std::lock_guard lk(mu_);
    auto it = allowances_.find(allowanceKey(clientKey, session));
    return it == allowances_.end() ? std::vector<std::string>{} : it->second;
}

void homeProvider::keepAllowances(const std::string& clientKey, const std::string& session,
                                  std::vector<std::string> allowed) {
    if (allowed.empty()) return;
    std::lock_guard lk(mu_);
    const std::string key = allowanceKey(clientKey, session);
    if (allowances_.insert_or_assign(key, std::move(allowed)).second) allowanceOrder_.push_back(key);
    if (allowanceOrder_.size() > kMaxAllowanceSessions) {
        allowances_.erase(allowanceOrder_.front());
        allowanceOrder_.erase(allowanceOrder_.begin());
    }
}

Result<homeProvider::preparedRun> homeProvider::prepareRun(const appConfig& cfg, const Job& job, bool mock) {
    // Before the folder is opened or any tool is asked for its version.
    if (!job.Session.empty()) {
        if (auto ok = checkSessionID(job.Session); !ok) return fail(ok.error());
    }
    auto folder = openAllowedFolder(cfg, job.Cwd);
    if (!folder) return fail(folder.error());
    if (mock) return preparedRun{std::make_shared<mockBackend>(), std::move(*folder)};
    std::string name = firstNonEmpty({job.Backend, cfg.DefaultBackend});
    auto found = backendByName(name, {.codexOutsideGit = cfg.CodexOutsideGit});
    if (!found) return fail(found.error());
    return preparedRun{std::move(*found), std::move(*folder)};
}

}  // namespace korvane
