/*
 * Runs the job queue on one SQLite table, where a row's status carries it from queued through
 * running to done or failed. Submitting inserts a row, taking marks the lowest eligible seq as
 * running, and releasing puts it back. Saving an answer or a sweep ends it, and a later sweep
 * deletes it. Each method holds mu_ throughout, since they share one connection and db_.changes()
 * speaks of that connection's latest statement.
 */
#include "relay/store.hpp"

namespace korvane::relay {
namespace {

// The order is a contract with readJob, which reads by index from id at 0 to finished_at at 19. A
// column put in the middle shifts every index after it, so add new ones at the end.
constexpr const char* kJobColumns =
    "id, mesh_id, from_device_id, from_public_key, target_device_id, assigned_device_id, prompt, backend, cwd,"
    " prompt_encrypted, status, output, output_encrypted, error, input_tokens, output_tokens, tokens_estimated,"
    " cost_usd, created_at, finished_at";

// Zero stands for a time not set, such as finished_at of an unfinished job, and becomes an empty
// Time instead of the year 1970.
Time timeOf(int64_t nanos) { return nanos == 0 ? Time() : Time::fromUnixNanos(nanos, 0); }

jobRecord readJob(const sqliteStmt& st) {
    jobRecord r;
    Job& j = r.job;
    j.ID = st.text(0);
    j.MeshID = st.text(1);
    j.FromDeviceID = st.text(2);
    j.FromPublicKey = st.text(3);
    r.targetDeviceID = st.text(4);
    r.assignedDeviceID = st.text(5);
    j.Prompt = st.text(6);
    j.Backend = st.text(7);
    j.Cwd = st.text(8);
    r.promptEncrypted = st.integer(9) != 0;
    j.Status = st.text(10);
    j.Output = st.text(11);
    // A client reads `encrypted` of a finished job as "the output is sealed";
    // an answer can be sealed although the prompt was not.
    j.Encrypted = r.promptEncrypted || st.integer(12) != 0;
    j.Error = st.text(13);
    j.Used.InputTokens = st.integer(14);
    j.Used.OutputTokens = st.integer(15);
    j.Used.TokensEstimated = st.integer(16) != 0;
    j.Used.CostUSD = st.real(17);
    j.CreatedAt = timeOf(st.integer(18));
    j.FinishedAt = timeOf(st.integer(19));
    return r;
}

}  // namespace

// Counting, choosing the agent and inserting share one transaction, so the bound still holds when
// the row goes in. The caller sets job.Status: it is stored as given, and takeJob finds only rows
// that say 'queued'.
Result<submitOutcome> relayStore::submitJob(jobRecord& rec, int64_t maxQueued) {
    // Declared before the transaction, so it is destroyed after it: an early return ends the
    // transaction while the lock is still held.
    std::lock_guard lk(mu_);
    writeTxn tx(db_);
    if (auto r = tx.begin(); !r) return fail(r.error());
    const Job& j = rec.job;
    {
        auto st = db_.prepare("SELECT COUNT(*) FROM jobs WHERE mesh_id=? AND status='queued'");
        if (!st) return fail(st.error());
        st->bind(1, j.MeshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        // The count excludes the new job: with maxQueued 100, a mesh holding 99 gets its
        // hundredth, and one holding 100 is refused.
        if (*row && st->integer(0) >= maxQueued) return submitOutcome::queueFull;
    }
    // Whatever target the caller set is dropped. As rec is the caller's own object, it shows the
    // chosen agent after the call.
    rec.targetDeviceID.clear();
    if (rec.promptEncrypted) {
        // The newest live agent with a public key gets the job, with the id deciding between equal
        // times. Without such an agent the target stays empty, which takeJob reads as open to any
        // agent of the mesh.
        auto st = db_.prepare(
            "SELECT id FROM devices WHERE mesh_id=? AND role='agent' AND revoked_at=0 AND public_key<>''"
            " ORDER BY created_at DESC, id LIMIT 1");
        if (!st) return fail(st.error());
        st->bind(1, j.MeshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (*row) rec.targetDeviceID = st->text(0);
    }
    auto st = db_.prepare(
        "INSERT INTO jobs(id, mesh_id, from_device_id, from_public_key, target_device_id, prompt, backend, cwd,"
        " prompt_encrypted, status, created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    if (!st) return fail(st.error());
    st->bind(1, j.ID).bind(2, j.MeshID).bind(3, j.FromDeviceID).bind(4, j.FromPublicKey).bind(5, rec.targetDeviceID);
    st->bind(6, j.Prompt).bind(7, j.Backend).bind(8, j.Cwd).bind(9, rec.promptEncrypted).bind(10, j.Status);
    st->bind(11, j.CreatedAt.unixNanos());
    if (auto r = st->run(); !r) return fail(r.error());
    if (auto r = tx.commit(); !r) return fail(r.error());
    return submitOutcome::queued;
}

Result<std::optional<Job>> relayStore::takeJob(const std::string& meshID, const std::string& agentID, int64_t now,
                                               int64_t notBefore) {
    std::lock_guard lk(mu_);
    relaxedSync relaxed(db_);
    // Choosing and marking are one statement, so two polls cannot get the same job. seq gives the
    // order, and jobs bound to another agent are passed over without holding up those behind them.
    // With notBefore 1000, a job created at 999 is skipped and one created at 1000 can be taken.
    auto st = db_.prepare(std::string(
                              "UPDATE jobs SET status='running', assigned_device_id=?1, started_at=?2 WHERE seq="
                              " (SELECT seq FROM jobs WHERE mesh_id=?3 AND status='queued' AND created_at>=?4"
                              " AND (target_device_id='' OR target_device_id=?1)"
                              " AND EXISTS(SELECT 1 FROM devices WHERE id=?1 AND revoked_at=0)"
                              " ORDER BY seq LIMIT 1)"
                              " RETURNING ") +
                          kJobColumns);
    if (!st) return fail(st.error());
    st->bind(1, agentID).bind(2, now).bind(3, meshID).bind(4, notBefore);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Job>();
    // Read before the statement moves on, because the column values belong to the current row.
    Job j = readJob(*st).job;
    // Carries the update past its returned row to the end, so a failure there is reported instead
    // of the job being handed out.
    if (auto r = st->run(); !r) return fail(r.error());
    return std::optional<Job>(std::move(j));
}

// The job keeps its seq, created_at and target, so it regains its old place in the queue and its
// waiting time still counts from submission. A second release matches no row and returns false.
Result<bool> relayStore::releaseJob(const std::string& id, const std::string& meshID, const std::string& agentID,
                                   int64_t) {
    std::lock_guard lk(mu_);
    auto st = db_.prepare(
        "UPDATE jobs SET status='queued', assigned_device_id='', started_at=0"
        " WHERE id=? AND mesh_id=? AND assigned_device_id=? AND status='running'");
    if (!st) return fail(st.error());
    st->bind(1, id).bind(2, meshID).bind(3, agentID);
    if (auto r = st->run(); !r) return fail(r.error());
    return db_.changes() > 0;
}

Result<std::optional<jobRecord>> relayStore::findJob(const std::string& id) {
    std::lock_guard lk(mu_);
    auto st = db_.prepare(std::string("SELECT ") + kJobColumns + " FROM jobs WHERE id=?");
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<jobRecord>();
    return std::optional<jobRecord>(readJob(*st));
}

Result<resultOutcome> relayStore::saveResult(const std::string& id, const std::string& meshID,
                                             const std::string& agentID, const SubmitResultRequest& res,
                                             int64_t now) {
    std::lock_guard lk(mu_);
    writeTxn tx(db_);
    if (auto r = tx.begin(); !r) return fail(r.error());
    {
        // The agent is checked before the status, which decides what a late answer hears. After a
        // release the assigned id is empty, so the agent gets notAssigned; after an expiry or an
        // earlier answer the id remains, so it gets notRunning.
        auto st = db_.prepare("SELECT status, assigned_device_id FROM jobs WHERE id=? AND mesh_id=?");
        if (!st) return fail(st.error());
        st->bind(1, id).bind(2, meshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return resultOutcome::notFound;
        if (st->text(1) != agentID) return resultOutcome::notAssigned;
        if (st->text(0) != "running") return resultOutcome::notRunning;
    }
    auto st = db_.prepare(
        "UPDATE jobs SET status=?, output=?, output_encrypted=?, error=?, input_tokens=?, output_tokens=?,"
        " tokens_estimated=?, cost_usd=?, finished_at=? WHERE id=?");
    if (!st) return fail(st.error());
    // The error text alone decides the status. A failed job still keeps the output and usage that
    // came with it.
    st->bind(1, res.Error.empty() ? "done" : "failed").bind(2, res.Output).bind(3, res.Encrypted).bind(4, res.Error);
    st->bind(5, res.Used.InputTokens).bind(6, res.Used.OutputTokens).bind(7, res.Used.TokensEstimated).bind(8, res.Used.CostUSD);
    st->bind(9, now).bind(10, id);
    if (auto r = st->run(); !r) return fail(r.error());
    if (auto r = tx.commit(); !r) return fail(r.error());
    return resultOutcome::saved;
}

Result<sweepCounts> relayStore::sweep(int64_t now, int64_t runningBefore, int64_t queuedBefore,
                                      int64_t finishedBefore) {
    std::lock_guard lk(mu_);
    // Expiry is repeated by the next sweep should a power cut undo it.
    relaxedSync relaxed(db_);
    writeTxn tx(db_);
    if (auto r = tx.begin(); !r) return fail(r.error());
    sweepCounts counts;
    // The status and column name are spliced into the SQL, so they must be fixed literals; only
    // the values are bound. The count is taken at once, before the next statement replaces it.
    auto expire = [&](const char* status, const char* stampColumn, int64_t before, const char* error,
                      int64_t& count) -> Status {
        auto st = db_.prepare(std::string("UPDATE jobs SET status='failed', error=?, finished_at=? WHERE status='") +
                              status + "' AND " + stampColumn + "<?");
        if (!st) return fail(st.error());
        st->bind(1, error).bind(2, now).bind(3, before);
        if (auto r = st->run(); !r) return r;
        count = db_.changes();
        return {};
    };
    // Measured from the hand-out, not from submission: a job created at 100 and taken at 900
    // survives a runningBefore of 800.
    if (auto r = expire("running", "started_at", runningBefore, kUnansweredError, counts.unanswered); !r)
        return fail(r.error());
    if (auto r = expire("queued", "created_at", queuedBefore, kUnclaimedError, counts.unclaimed); !r)
        return fail(r.error());
    // Jobs failed just above carry finished_at = now, so they outlive this delete unless
    // finishedBefore lies after now, and their clients can still read the error.
    auto st = db_.prepare("DELETE FROM jobs WHERE status IN ('done','failed') AND finished_at<?");
    if (!st) return fail(st.error());
    st->bind(1, finishedBefore);
    if (auto r = st->run(); !r) return fail(r.error());
    counts.deleted = db_.changes();
    if (auto r = tx.commit(); !r) return fail(r.error());
    return counts;
}

}  // namespace korvane::relay
