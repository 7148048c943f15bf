/*
 * Moves jobs through their states: submitting queues one, a poll marks it running for one agent,
 * and an answer ends it as done or failed. A hand-out without an answer ends through a release by
 * the agent or through the sweep once its lease is over, and the job is then requeued or failed.
 * The handouts count decides between those two in the sweep. Each step names the state it expects
 * in its SQL or checks it first, so a late or repeated call finds nothing to change.
 */
#include "relay/store/sqlite_store.hpp"
#include "relay/store/store_rows.hpp"

namespace korvane::relay {
namespace {

// What a job becomes when its hand-out ends without an answer: queued for
// the next poll, its transcript kept, the next run's chunks numbered after it.
constexpr const char* kRequeue =
    "status='queued', assigned_device_id='', started_at=0,"
    " progress_base=MAX(progress_base, COALESCE((SELECT MAX(seq) FROM progress WHERE job_id=jobs.id), 0))";

// A job that ends without an answer: ?1 the error, ?2 the time.
constexpr const char* kFailWith = "status='failed', error=?1, finished_at=?2, ended_by_relay=1";

Result<submitOutcome> insertJob(sqliteDB& db, jobRecord& rec, queueBounds bounds) {
    const Job& j = rec.job;
    {
        // The mesh's queued jobs are at most its bound: counting the device's
        // among them reads no more than that.
        auto st = db.prepare(
            "SELECT COUNT(*), COALESCE(SUM(from_device_id=?2), 0) FROM jobs WHERE mesh_id=?1 AND status='queued'");
        if (!st) return fail(st.error());
        st->bind(1, j.MeshID).bind(2, j.FromDeviceID);
        auto row = st->step();
        if (!row) return fail(row.error());
        // The mesh's bound is tested first, so when both are reached the answer is queueFull. With
        // bounds of 100 for the mesh and 10 for the device, 40 queued jobs of which 10 are this
        // device's give deviceShareFull.
        if (*row && st->integer(0) >= bounds.mesh) return submitOutcome::queueFull;
        if (*row && st->integer(1) >= bounds.device) return submitOutcome::deviceShareFull;
    }
    if (!rec.targetDeviceID.empty()) {
        // Addressed: that agent or none, never whichever joined last.
        auto st = db.prepare("SELECT 1 FROM devices WHERE id=? AND mesh_id=? AND role='agent' AND revoked_at=0");
        if (!st) return fail(st.error());
        st->bind(1, rec.targetDeviceID).bind(2, j.MeshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return submitOutcome::noSuchAgent;
    } else if (rec.promptEncrypted) {
        // A prompt encrypted without a named target is tied to the newest live agent that has a
        // public key, with the id settling ties. The choice is written into rec so that the INSERT
        // below stores it.
        auto st = db.prepare(
            "SELECT id FROM devices WHERE mesh_id=? AND role='agent' AND revoked_at=0 AND public_key<>''"
            " ORDER BY created_at DESC, id LIMIT 1");
        if (!st) return fail(st.error());
        st->bind(1, j.MeshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (*row) rec.targetDeviceID = st->text(0);
    }
    // Columns not named here, such as seq and handouts, get their values from the table's
    // definition.
    auto st = db.prepare(
        "INSERT INTO jobs(id, mesh_id, from_device_id, from_public_key, target_device_id, prompt, backend, cwd,"
        " prompt_encrypted, status, created_at, session) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!st) return fail(st.error());
    st->bind(1, j.ID).bind(2, j.MeshID).bind(3, j.FromDeviceID).bind(4, j.FromPublicKey).bind(5, rec.targetDeviceID);
    st->bind(6, j.Prompt).bind(7, j.Backend).bind(8, j.Cwd).bind(9, rec.promptEncrypted).bind(10, jobStatusText(j.Status));
    st->bind(11, j.CreatedAt.unixNanos()).bind(12, j.Session);
    if (auto r = st->run(); !r) return fail(r.error());
    return submitOutcome::queued;
}

Result<std::optional<Job>> handOut(sqliteDB& db, const std::string& meshID, const std::string& agentID, int64_t now,
                                   int64_t notBefore) {
    // Choosing the job and marking it are one statement, so no other write can come between them.
    // If agent A polls while job 7 is addressed to B, job 8 to nobody and job 9 to A, it gets 8,
    // the lowest seq it may take. When nothing fits, or the agent is revoked, the inner SELECT
    // yields NULL, which equals no seq, and no row changes.
    auto st = db.prepare(std::string("UPDATE jobs SET status='running', assigned_device_id=?1, started_at=?2,"
                                     " handouts=handouts+1 WHERE seq="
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
    // The job is copied out while its row is current, because stepping further ends the row. The
    // run after it brings the UPDATE to its end.
    Job j = readJob(*st).job;
    if (auto r = st->run(); !r) return fail(r.error());
    return std::optional<Job>(std::move(j));
}

Result<resultOutcome> storeResult(sqliteDB& db, const std::string& id, const std::string& meshID,
                                  const std::string& agentID, const SubmitResultRequest& res, int64_t now) {
    {
        auto st = db.prepare("SELECT status, assigned_device_id FROM jobs WHERE id=? AND mesh_id=?");
        if (!st) return fail(st.error());
        st->bind(1, id).bind(2, meshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return resultOutcome::notFound;
        // A requeue clears the assigned device, so an agent answering after its lease was taken
        // back gets notAssigned, as it does when the job has gone to another agent.
        if (st->text(1) != agentID) return resultOutcome::notAssigned;
        // A finished job keeps its assigned device, so the same agent sending its answer twice
        // lands here, and the first answer stands. The same holds for an answer to a job the sweep
        // has failed. A cancel request alone does not turn an answer away.
        if (jobStatusFromText(st->text(0)) != jobStatus::running) return resultOutcome::notRunning;
    }
    auto st = db.prepare(
        "UPDATE jobs SET status=?, output=?, output_encrypted=?, error=?, input_tokens=?, output_tokens=?,"
        " tokens_estimated=?, cost_usd=?, finished_at=?, answer_session=? WHERE id=?");
    if (!st) return fail(st.error());
    // The error text alone decides the outcome: empty means done, anything else failed. Output and
    // usage are stored in both cases.
    st->bind(1, jobStatusText(res.Error.empty() ? jobStatus::done : jobStatus::failed))
        .bind(2, res.Output)
        .bind(3, res.Encrypted)
        .bind(4, res.Error);
    st->bind(5, res.Used.InputTokens).bind(6, res.Used.OutputTokens).bind(7, res.Used.TokensEstimated);
    st->bind(8, res.Used.CostUSD).bind(9, now).bind(10, res.Session).bind(11, id);
    if (auto r = st->run(); !r) return fail(r.error());
    return resultOutcome::saved;
}

}  // namespace

void sqliteStore::submitJob(jobRecord rec, queueBounds bounds, storeDone<submitOutcome> done) {
    // The callback owns the job and is mutable because insertJob may fill in the target device.
    writeLater<submitOutcome>(
        durability::durable,
        [rec = std::move(rec), bounds](sqliteDB& db) mutable { return insertJob(db, rec, bounds); }, std::move(done));
}

void sqliteStore::takeJob(std::string meshID, std::string agentID, int64_t now, int64_t notBefore,
                          storeDone<std::optional<Job>> done) {
    // Should a power cut undo a hand-out, the job is simply queued again and a later poll can take
    // it.
    writeLater<std::optional<Job>>(
        durability::relaxed,
        [meshID = std::move(meshID), agentID = std::move(agentID), now, notBefore](sqliteDB& db) {
            return handOut(db, meshID, agentID, now, notBefore);
        },
        std::move(done));
}

Result<bool> sqliteStore::releaseJob(const std::string& id, const std::string& meshID, const std::string& agentID,
                                     int64_t now) {
    // A hand-out given back is no lost one: it does not count toward the
    // lease's one second chance. Losing the release to a power cut leaves the
    // job to its lease.
    return write<bool>(durability::relaxed, [&](sqliteDB& db) -> Result<bool> {
        // Both updates below share this condition, so its parameters start at 3 and leave 1 and 2
        // to kFailWith.
        const std::string held = " WHERE id=?3 AND mesh_id=?4 AND assigned_device_id=?5 AND status='running'";
        // This has to come before the requeue, or a job whose client asked to cancel would be
        // queued and run again. Once it has matched, the job is no longer running and there is
        // nothing left to release.
        auto cancelled = db.prepare(std::string("UPDATE jobs SET ") + kFailWith + held + " AND cancel_requested=1");
        if (!cancelled) return fail(cancelled.error());
        cancelled->bind(1, cancelledByClient).bind(2, now).bind(3, id).bind(4, meshID).bind(5, agentID);
        if (auto r = cancelled->run(); !r) return fail(r.error());
        if (db.changes() > 0) return true;
        // A job taken once has handouts 1 and goes back to 0, so its next lease may still run out
        // once before the sweep fails it. If its progress reached seq 12 while progress_base was
        // 5, the base becomes 12; with no progress rows the base stays as it was.
        auto st = db.prepare(std::string("UPDATE jobs SET ") + kRequeue + ", handouts=MAX(handouts-1, 0)" + held);
        if (!st) return fail(st.error());
        // The requeue text uses neither parameter 1 nor 2, so binding starts at 3.
        st->bind(3, id).bind(4, meshID).bind(5, agentID);
        if (auto r = st->run(); !r) return fail(r.error());
        // False means that no running job with this id was held by this agent in this mesh, for
        // instance because the sweep took it back first.
        return db.changes() > 0;
    });
}

Result<std::optional<jobRecord>> sqliteStore::findJob(const std::string& id) {
    return read<std::optional<jobRecord>>([&](sqliteDB& db) -> Result<std::optional<jobRecord>> {
        // The lookup goes by id alone and finds the job in whatever state it is.
        auto st = db.prepare(std::string("SELECT ") + kJobColumns + " FROM jobs WHERE id=?");
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return std::optional<jobRecord>();
        return std::optional<jobRecord>(readJob(*st));
    });
}

void sqliteStore::saveResult(std::string id, std::string meshID, std::string agentID, SubmitResultRequest res,
                             int64_t now, storeDone<resultOutcome> done) {
    writeLater<resultOutcome>(
        durability::durable,
        [id = std::move(id), meshID = std::move(meshID), agentID = std::move(agentID), res = std::move(res),
         now](sqliteDB& db) { return storeResult(db, id, meshID, agentID, res, now); },
        std::move(done));
}

Result<sweepCounts> sqliteStore::sweep(int64_t now, int64_t runningBefore, int64_t queuedBefore,
                                       int64_t finishedBefore) {
    // Expiry is repeated by the next sweep should a power cut undo it.
    return write<sweepCounts>(durability::relaxed, [&](sqliteDB& db) -> Result<sweepCounts> {
        sweepCounts counts;
        // Each step is one UPDATE or DELETE whose rows it counts.
        auto step = [&](const std::string& sql, auto bindAll, int64_t& count) -> Status {
            auto st = db.prepare(sql);
            if (!st) return fail(st.error());
            bindAll(*st);
            if (auto r = st->run(); !r) return r;
            // The count is added to, not set, because two of the steps below share
            // counts.unanswered. It is read right after the run, before another statement can
            // replace it.
            count += db.changes();
            return {};
        };
        // The comparison is strict: a job started exactly at the cutoff keeps its lease until a
        // later cutoff.
        const std::string leaseOver = " WHERE status='running' AND started_at<?3";
        auto failWith = [&](const char* error, int64_t before) {
            // The binder captures by value because it is used after failWith has returned and its
            // parameters are gone.
            return [=](sqliteStmt& st) { st.bind(1, error).bind(2, now).bind(3, before); };
        };
        // A lease that ran out: a cancelled job ends as cancelled, a job
        // handed out once goes back to the queue, one handed out again fails.
        if (auto r = step(std::string("UPDATE jobs SET ") + kFailWith + leaseOver + " AND cancel_requested=1",
                          failWith(cancelledByClient, runningBefore), counts.unanswered);
            !r)
            return fail(r.error());
        // The order of the three lease steps matters. The cancelled jobs are already failed, so
        // they cannot be requeued here. A job with handouts 1 is queued by this step and so no
        // longer matches the next one, which fails what is still running, such as a job with
        // handouts 2. Run the other way round, the failing step would take the jobs that still
        // have their second chance.
        if (auto r = step(
                std::string("UPDATE jobs SET ") + kRequeue +
                    " WHERE status='running' AND started_at<?1"
                    " AND handouts<2",
                [&](sqliteStmt& st) { st.bind(1, runningBefore); }, counts.requeued);
            !r)
            return fail(r.error());
        if (auto r = step(std::string("UPDATE jobs SET ") + kFailWith + leaseOver,
                          failWith(kUnansweredError, runningBefore), counts.unanswered);
            !r)
            return fail(r.error());
        // Age is measured from created_at, which a requeue leaves alone. An old job requeued a
        // moment ago can therefore end here in the same sweep and appear in both counts.
        if (auto r = step(std::string("UPDATE jobs SET ") + kFailWith + " WHERE status='queued' AND created_at<?3",
                          failWith(kUnclaimedError, queuedBefore), counts.unclaimed);
            !r)
            return fail(r.error());
        // Jobs failed by the steps above carry finished_at = now, so they survive this delete as
        // long as finishedBefore is not later than now, and their clients can still read the
        // error.
        if (auto r = step(
                "DELETE FROM jobs WHERE status IN ('done','failed') AND finished_at<?",
                [&](sqliteStmt& st) { st.bind(1, finishedBefore); }, counts.deleted);
            !r)
            return fail(r.error());
        // A revoked device keeps its row for as long as a finished job does,
        // so `device list` still names it meanwhile. Nothing waits on it: the
        // jobs it was to answer ended when it was revoked, and the jobs it
        // sent go by their own expiry.
        if (auto r = step(
                "DELETE FROM devices WHERE revoked_at>0 AND revoked_at<?",
                [&](sqliteStmt& st) { st.bind(1, finishedBefore); }, counts.devicesDeleted);
            !r)
            return fail(r.error());
        // Reached only when each step has succeeded; a failing one returns its error in place of
        // the counts gathered so far.
        return counts;
    });
}

}  // namespace korvane::relay
