#include "app/client/requests.hpp"

#include <algorithm>

#include "agents/permission_mode.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

// How long a read of a running job without `after` waits for the relay's
// answer before its first progress chunk: the relay holds that read while
// there is none, so it is cut. Long enough for a distant relay's round trip
// and handshake, short enough to pass for an answer at once.
constexpr auto kFirstProgressPeek = std::chrono::seconds(1);

}  // namespace

Result<std::shared_ptr<const Client>> clientRequests::enrolledClient() const {
    auto consumer = parts_.config.read([](const appConfig& c) { return c.Consumer; });
    if (!consumer) return fail("enrol as client first");
    return consumer;
}

Result<askedJob> clientRequests::submitAsk(const std::string& prompt, const std::string& cwd,
                                           const std::string& backendName, const std::string& conversation,
                                           const std::string& mode) {
    if (!mode.empty() && !modeFromName(mode)) return fail("unknown permission mode " + mode);
    auto enrolled = enrolledClient();
    if (!enrolled) return fail(enrolled.error());
    const clientPtr consumer = *enrolled;
    const bool allowUnsealed = parts_.config.read([](const appConfig& c) { return c.AllowUnsealed; });
    startWatch();

    // A follow-up runs where the conversation began, with its agent, in its session.
    followUp ask{backendName, cwd, "", ""};
    if (!conversation.empty()) {
        auto claimed = parts_.conversations.claimFollowUp(conversation);
        if (!claimed) return fail(claimed.error());
        ask = std::move(*claimed);
    }
    // A conversation of an older korvane kept no mode: it takes the default, as a new one does.
    if (!mode.empty()) ask.mode = mode;
    if (ask.mode.empty()) ask.mode = modeName(permissionMode::ask);
    const bool pinned = parts_.config.read([](const appConfig& c) { return !c.Trust.HomeSealKey.empty(); });
    // Signed and sealed as a whole for the pinned home PC, whatever the relay lists.
    auto submitted = pinned ? submitSigned(consumer, prompt, ask)
                            : consumer->SubmitJob(prompt, ask.folder, ask.agent, allowUnsealed, ask.session);
    if (!submitted) {
        if (!conversation.empty()) parts_.conversations.unclaim(conversation);
        return failWrap("submit: %w", submitted.error());
    }
    const Job& job = *submitted;

    // The history's record first: the conversation's file is written next,
    // and the record of a sent job comes before anything its answer brings.
    std::string label = firstNonEmpty({ask.agent, "home default"});
    auto rec = parts_.stats.begin("sent", job.ID, label, prompt, ask.folder);
    {
        std::lock_guard lk(mu_);
        pending_[job.ID] = std::make_shared<pendingJob>(pendingJob{rec, std::chrono::steady_clock::now()});
    }
    askedJob asked{job, conversation};
    if (conversation.empty()) {
        asked.conversation = parts_.conversations.start(prompt, ask.agent, ask.folder, job, ask.mode).id;
    } else if (!parts_.conversations.addTurn(conversation, prompt, job, ask.mode)) {
        logf("conversation " + conversation + " was deleted while job " + job.ID + " was sent");
    }
    std::string how;
    // A relay that keeps no sessions drops the field: the job then starts afresh.
    if (!ask.session.empty())
        how = job.Session == ask.session ? " continuing the agent session"
                                         : " as a new session (the relay keeps no sessions)";
    logf("client submitted job " + job.ID + how);
    parts_.changed();
    return asked;
}

Result<Job> clientRequests::fetchJob(const std::string& id) {
    auto consumer = enrolledClient();
    if (!consumer) return fail(consumer.error());
    auto got = (*consumer)->GetJob(id);
    if (!got) return fail(got.error());
    checkAnswer(*got);
    return got;
}

void clientRequests::noteGone(const std::string& id) {
    Job gone;
    gone.ID = id;
    gone.Status = jobStatus::failed;
    gone.Error = "the relay no longer knows this job";
    parts_.conversations.update(gone);
    bool changedApprovals;
    {
        std::lock_guard lk(mu_);
        changedApprovals = approvals_.endJob(id);
    }
    if (changedApprovals) parts_.changed();
}

void clientRequests::noteSeen(const Job& job) {
    parts_.conversations.update(job);
    if (!hasEnded(job.Status)) return;
    std::shared_ptr<pendingJob> entry;
    bool changedApprovals;
    {
        // Removed under the lock before finishing: the record is finished
        // exactly once, by the first read that sees the end.
        std::lock_guard lk(mu_);
        if (auto it = pending_.find(job.ID); it != pending_.end()) {
            entry = it->second;
            pending_.erase(it);
            lastRead_.erase(job.ID);
        }
        // Nothing of an ended job waits for a decision any more.
        changedApprovals = approvals_.endJob(job.ID);
    }
    if (changedApprovals && !entry) parts_.changed();
    if (!entry) return;
    RunResult res{job.Output, job.Used, job.AnswerSession};
    if (res.Used.OutputTokens == 0 && !job.Output.empty()) {
        res.Used.OutputTokens = estimateTokens(job.Output);
        res.Used.TokensEstimated = true;
    }
    std::optional<Error> err;
    if (job.Status == jobStatus::failed) err = Error(firstNonEmpty({job.Error, "job failed"}));
    parts_.stats.finish(entry->rec, res, err, entry->started);
    parts_.changed();
}

Result<Job> clientRequests::getJob(const std::string& id) {
    auto job = fetchJob(id);
    if (job) noteSeen(*job);
    else if (job.error().httpStatus() == 404) noteGone(id);
    return job;
}

std::vector<std::string> clientRequests::relayFeatures(const clientPtr& consumer) {
    {
        std::lock_guard lk(mu_);
        if (featuresOf_ == consumer) return relayFeatures_;
    }
    auto info = consumer->RelayFeatures();
    if (!info) return {};  // asked again next time
    std::vector<std::string> features = *info ? (*info)->Features : std::vector<std::string>{};
    std::lock_guard lk(mu_);
    featuresOf_ = consumer;
    relayFeatures_ = features;
    return features;
}

void clientRequests::addProgress(const std::string& id, const ProgressPage& page, std::map<int64_t, chunkNews>& news) {
    bool changed = false;
    {
        std::lock_guard lk(mu_);
        transcript& t = transcripts_[id];
        t.touched = ++transcriptUses_;
        // Two readers of one job may bring the same chunks; each counts once.
        for (const auto& c : page.Chunks) {
            if (c.Seq <= t.seq) continue;
            t.text += c.Chunk;
            t.seq = c.Seq;
            auto n = news.find(c.Seq);
            if (n == news.end()) continue;
            if (n->second.opened) changed |= approvals_.open(std::move(*n->second.opened));
            if (!n->second.withdrawn.empty()) changed |= approvals_.settle(id, n->second.withdrawn);
        }
        if (transcripts_.size() > maxTranscripts) {
            auto oldest = std::min_element(transcripts_.begin(), transcripts_.end(), [](const auto& a, const auto& b) {
                return a.second.touched < b.second.touched;
            });
            transcripts_.erase(oldest);
        }
    }
    if (changed) parts_.changed();
}

Result<watchedJob> clientRequests::watchJob(const std::string& id, std::optional<int64_t> after) {
    {
        std::lock_guard lk(mu_);
        ++reading_[id];
    }
    auto read = readJob(id, after);
    std::lock_guard lk(mu_);
    if (--reading_[id] <= 0) reading_.erase(id);
    if (pending_.count(id)) lastRead_[id] = std::chrono::steady_clock::now();
    return read;
}

Result<watchedJob> clientRequests::readJob(const std::string& id, std::optional<int64_t> after) {
    auto enrolled = enrolledClient();
    int64_t have = 0;
    {
        std::lock_guard lk(mu_);
        if (auto it = transcripts_.find(id); it != transcripts_.end()) have = it->second.seq;
    }
    if (!enrolled) return fail(enrolled.error());
    const clientPtr consumer = *enrolled;
    const bool progress = std::ranges::count(relayFeatures(consumer), "progress") > 0;
    // A failed read leaves the transcript as it is; the job read reports what
    // is wrong with the relay.
    auto readProgress = [&](int64_t from, std::optional<Context> cut) {
        if (auto page = consumer->GetProgress(id, from, cut)) {
            std::map<int64_t, chunkNews> news;
            checkProgress(id, *page, news);
            addProgress(id, *page, news);
        }
    };
    if (after && have <= *after && progress) readProgress(have, std::nullopt);
    auto job = getJob(id);
    if (!job) return fail(job.error());
    if (!after && progress) {
        // Without `after` (a script, an older page) the answer comes at once,
        // with what the relay holds. The relay holds a read only while it has
        // nothing after the number asked for and the job runs: asked from
        // the last chunk had, it answers at once with that chunk again (which
        // counts once) and any after it; before the first, the read is cut.
        if (hasEnded(job->Status)) readProgress(have, std::nullopt);
        else if (have > 0) readProgress(have - 1, std::nullopt);
        else if (job->Status == jobStatus::running) readProgress(0, Context::withTimeout(kFirstProgressPeek));
    }
    watchedJob w{std::move(*job), {}, 0, {}};
    std::lock_guard lk(mu_);
    if (auto it = transcripts_.find(id); it != transcripts_.end()) {
        w.progress = it->second.text;
        w.progressSeq = it->second.seq;
    }
    for (const auto& a : approvals_.all())
        if (a.jobID == id) w.approvals.push_back(a);
    return w;
}

Result<Job> clientRequests::cancelJob(const std::string& id) {
    auto enrolled = enrolledClient();
    if (!enrolled) return fail(enrolled.error());
    const clientPtr consumer = *enrolled;
    const auto features = relayFeatures(consumer);
    if (std::ranges::count(features, "cancel") == 0)
        return fail("this relay cannot cancel jobs; the job runs to its end");
    {
        std::lock_guard lk(mu_);
        cancelledByUs_.push_back(id);
        if (cancelledByUs_.size() > 256) cancelledByUs_.erase(cancelledByUs_.begin());
    }
    auto proof = signCancel(*consumer, id, std::ranges::count(features, "signed-cancel") > 0);
    if (!proof) return std::unexpected(proof.error());
    auto cancelled = consumer->CancelJob(id, *proof);
    if (!cancelled) return failWrap("cancel: %w", cancelled.error());
    logf("client cancelled job " + id);
    // Read once more to finish the history record of a job that has ended.
    return getJob(id);
}

}  // namespace korvane
