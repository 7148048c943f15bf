/*
 * Sends a question to the relay and later reads its job back, with one history record spanning
 * both. submitAsk begins the record and keeps it in pending_ under the job's id; the getJob call
 * that first sees the job done or failed takes it out and finishes it. Both copy the client
 * identity under mu_ and call it with the lock released.
 */
#include "app/state.hpp"
#include "base/strings.hpp"

namespace korvane {

Result<Job> state::submitAsk(const std::string& prompt, const std::string& cwd, const std::string& backendName) {
    std::shared_ptr<const Client> consumer;
    bool allowUnsealed;
    {
        std::lock_guard lk(mu_);
        consumer = cfg_.Consumer;
        allowUnsealed = cfg_.AllowUnsealed;
    }
    if (!consumer) return fail("enrol as client first");

    auto submitted = consumer->SubmitJob(prompt, cwd, backendName, allowUnsealed);
    if (submitted.err) return failWrap("submit: %w", *submitted.err);
    const Job& job = submitted.job;

    // Only the record gets this label: the job itself goes out with the empty name.
    std::string label = firstNonEmpty({backendName, "home default"});
    auto rec = stats_->begin("sent", job.ID, label, prompt, cwd);
    {
        std::lock_guard lk(mu_);
        pending_[job.ID] = std::make_shared<pendingClient>(pendingClient{rec, std::chrono::steady_clock::now()});
    }
    logf("client submitted job " + job.ID);
    notifyChange();
    return job;
}

Result<Job> state::getJob(const std::string& id) {
    std::shared_ptr<const Client> consumer;
    {
        std::lock_guard lk(mu_);
        consumer = cfg_.Consumer;
    }
    if (!consumer) return fail("enrol as client first");

    auto got = consumer->GetJob(id);
    if (got.err) return fail(*got.err);
    const Job& job = got.job;

    // Any other status leaves the entry in pending_ for a later read to finish.
    if (job.Status == "done" || job.Status == "failed") {
        std::shared_ptr<pendingClient> entry;
        {
            // Removed under the lock before finishing: the record is finished
            // exactly once, by the first read that sees the end.
            std::lock_guard lk(mu_);
            if (auto it = pending_.find(id); it != pending_.end()) {
                entry = it->second;
                pending_.erase(it);
            }
        }
        if (entry) {
            RunResult res{job.Output, job.Used};
            // Output that came without a token count gets an estimate, marked as one; an empty
            // output keeps its 0.
            if (res.Used.OutputTokens == 0 && !job.Output.empty()) {
                res.Used.OutputTokens = estimateTokens(job.Output);
                res.Used.TokensEstimated = true;
            }
            std::optional<Error> err;
            // A failure without a message is recorded as "job failed", while the returned job
            // keeps its empty Error.
            if (job.Status == "failed") err = Error(firstNonEmpty({job.Error, "job failed"}));
            stats_->finish(entry->rec, res, err, entry->started);
            notifyChange();
        }
    }
    return job;
}

}  // namespace korvane
