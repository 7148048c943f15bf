#include "relay/store/pg_store.hpp"
#include "relay/store/store_rows.hpp"

namespace korvane::relay {
namespace {

// What a job becomes when its hand-out ends without an answer: queued for
// the next poll, its transcript kept, the next run's chunks numbered after it.
constexpr const char* kRequeue =
    "status='queued', assigned_device_id='', started_at=0,"
    " progress_base=GREATEST(progress_base, COALESCE((SELECT MAX(seq) FROM progress WHERE job_id=jobs.id), 0))";

// A job that ends without an answer: $1 the error, $2 the time.
constexpr const char* kFailWith = "status='failed', error=$1, finished_at=$2, ended_by_relay=1";

Result<submitOutcome> insertJob(pgConn& c, const jobRecord& rec, queueBounds bounds) {
    const Job& j = rec.job;
    // Submissions (and joins) of one mesh take turns on its row, so that the
    // count below stays true until this job is in.
    if (auto r = c.query("SELECT 1 FROM meshes WHERE id=$1 FOR NO KEY UPDATE", {j.MeshID}); !r) return fail(r.error());
    {
        auto r = c.query(
            "SELECT COUNT(*), COUNT(*) FILTER (WHERE from_device_id=$2) FROM jobs WHERE mesh_id=$1 AND status='queued'",
            {j.MeshID, j.FromDeviceID});
        if (!r) return fail(r.error());
        if (r->integer(0, 0) >= bounds.mesh) return submitOutcome::queueFull;
        if (r->integer(0, 1) >= bounds.device) return submitOutcome::deviceShareFull;
    }
    // The agent's row is held until the job is in: a revocation meanwhile
    // waits, and then fails this job with the agent's others.
    std::string target = rec.targetDeviceID;
    if (!target.empty()) {
        // Addressed: that agent or none, never whichever joined last.
        auto r = c.query("SELECT 1 FROM devices WHERE id=$1 AND mesh_id=$2 AND role='agent' AND revoked_at=0 FOR SHARE",
                         {target, j.MeshID});
        if (!r) return fail(r.error());
        if (r->empty()) return submitOutcome::noSuchAgent;
    } else if (rec.promptEncrypted) {
        auto r = c.query(
            "SELECT id FROM devices WHERE mesh_id=$1 AND role='agent' AND revoked_at=0 AND public_key<>''"
            " ORDER BY created_at DESC, id LIMIT 1 FOR SHARE",
            {j.MeshID});
        if (!r) return fail(r.error());
        if (!r->empty()) target = r->text(0, 0);
    }
    auto r = c.query(
        "INSERT INTO jobs(id, mesh_id, from_device_id, from_public_key, target_device_id, prompt, backend, cwd,"
        " prompt_encrypted, status, created_at, session) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
        {j.ID, j.MeshID, j.FromDeviceID, j.FromPublicKey, target, j.Prompt, j.Backend, j.Cwd, rec.promptEncrypted,
         std::string(jobStatusText(j.Status)), j.CreatedAt.unixNanos(), j.Session});
    if (!r) return fail(r.error());
    return submitOutcome::queued;
}

Result<std::optional<Job>> handOut(pgConn& c, const std::string& meshID, const std::string& agentID, int64_t now,
                                   int64_t notBefore) {
    // SKIP LOCKED: polls on other relays never take the same job and never
    // wait for each other's row. The agent's row is held against a
    // revocation, which then fails the job it would have missed.
    auto r = c.query(std::string("WITH agent AS (SELECT id FROM devices WHERE id=$1 AND revoked_at=0 FOR SHARE)"
                                 " UPDATE jobs SET status='running', assigned_device_id=$1, started_at=$2,"
                                 " handouts=handouts+1 WHERE seq="
                                 " (SELECT seq FROM jobs WHERE mesh_id=$3 AND status='queued' AND created_at>=$4"
                                 " AND (target_device_id='' OR target_device_id=$1) AND EXISTS(SELECT 1 FROM agent)"
                                 " ORDER BY seq LIMIT 1 FOR UPDATE SKIP LOCKED)"
                                 " RETURNING ") +
                         kJobColumns,
                     {agentID, now, meshID, notBefore});
    if (!r) return fail(r.error());
    if (r->empty()) return std::optional<Job>();
    return std::optional<Job>(readJob(pgRow{*r, 0}).job);
}

Result<resultOutcome> storeResult(pgConn& c, const std::string& id, const std::string& meshID,
                                  const std::string& agentID, const SubmitResultRequest& res, int64_t now) {
    {
        auto r = c.query("SELECT status, assigned_device_id FROM jobs WHERE id=$1 AND mesh_id=$2 FOR UPDATE",
                         {id, meshID});
        if (!r) return fail(r.error());
        if (r->empty()) return resultOutcome::notFound;
        if (r->text(0, 1) != agentID) return resultOutcome::notAssigned;
        if (jobStatusFromText(r->text(0, 0)) != jobStatus::running) return resultOutcome::notRunning;
    }
    auto r = c.query(
        "UPDATE jobs SET status=$1, output=$2, output_encrypted=$3, error=$4, input_tokens=$5, output_tokens=$6,"
        " tokens_estimated=$7, cost_usd=$8, finished_at=$9, answer_session=$10 WHERE id=$11",
        {std::string(jobStatusText(res.Error.empty() ? jobStatus::done : jobStatus::failed)), res.Output, res.Encrypted,
         res.Error, res.Used.InputTokens, res.Used.OutputTokens, res.Used.TokensEstimated, res.Used.CostUSD, now,
         res.Session, id});
    if (!r) return fail(r.error());
    return resultOutcome::saved;
}

}  // namespace

void pgStore::submitJob(jobRecord rec, queueBounds bounds, storeDone<submitOutcome> done) {
    writeLater<submitOutcome>(
        pgTxn::durable, [rec = std::move(rec), bounds](pgConn& c) { return insertJob(c, rec, bounds); },
        std::move(done));
}

void pgStore::takeJob(std::string meshID, std::string agentID, int64_t now, int64_t notBefore,
                      storeDone<std::optional<Job>> done) {
    writeLater<std::optional<Job>>(
        pgTxn::relaxed,
        [meshID = std::move(meshID), agentID = std::move(agentID), now, notBefore](pgConn& c) {
            return handOut(c, meshID, agentID, now, notBefore);
        },
        std::move(done));
}

Result<bool> pgStore::releaseJob(const std::string& id, const std::string& meshID, const std::string& agentID,
                                 int64_t now) {
    // A hand-out given back is no lost one: it does not count toward the
    // lease's one second chance. Losing the release to a crash of the
    // server leaves the job to its lease.
    return pool_.transactFor<bool>(pgTxn::relaxed, [&](pgConn& c) -> Result<bool> {
        auto held = c.query(
            "SELECT cancel_requested FROM jobs"
            " WHERE id=$1 AND mesh_id=$2 AND assigned_device_id=$3 AND status='running' FOR UPDATE",
            {id, meshID, agentID});
        if (!held) return fail(held.error());
        if (held->empty()) return false;
        auto r = held->flag(0, 0) ? c.query(std::string("UPDATE jobs SET ") + kFailWith + " WHERE id=$3",
                                            {cancelledByClient, now, id})
                                  : c.query(std::string("UPDATE jobs SET ") + kRequeue +
                                                ", handouts=GREATEST(handouts-1, 0)" + " WHERE id=$1",
                                            {id});
        if (!r) return fail(r.error());
        return true;
    });
}

Result<std::optional<jobRecord>> pgStore::findJob(const std::string& id) {
    return pool_.transactFor<std::optional<jobRecord>>(
        pgTxn::single, [&](pgConn& c) -> Result<std::optional<jobRecord>> {
            auto r = c.query(std::string("SELECT ") + kJobColumns + " FROM jobs WHERE id=$1", {id});
            if (!r) return fail(r.error());
            if (r->empty()) return std::optional<jobRecord>();
            return std::optional<jobRecord>(readJob(pgRow{*r, 0}));
        });
}

void pgStore::saveResult(std::string id, std::string meshID, std::string agentID, SubmitResultRequest res, int64_t now,
                         storeDone<resultOutcome> done) {
    writeLater<resultOutcome>(
        pgTxn::durable,
        [id = std::move(id), meshID = std::move(meshID), agentID = std::move(agentID), res = std::move(res),
         now](pgConn& c) { return storeResult(c, id, meshID, agentID, res, now); },
        std::move(done));
}

Result<sweepCounts> pgStore::sweep(int64_t now, int64_t runningBefore, int64_t queuedBefore, int64_t finishedBefore) {
    // Expiry is repeated by the next sweep should a crash of the server undo it.
    return pool_.transactFor<sweepCounts>(pgTxn::relaxed, [&](pgConn& c) -> Result<sweepCounts> {
        sweepCounts counts;
        // Another relay sweeping now does this round's work.
        auto mine = c.query("SELECT pg_try_advisory_xact_lock($1)", {sweepLock});
        if (!mine) return fail(mine.error());
        if (mine->text(0, 0) != "t") return counts;
        // Each step is one UPDATE or DELETE whose rows it counts.
        auto step = [&](const std::string& sql, const std::vector<pgParam>& params, int64_t& count) -> Status {
            auto r = c.query(sql, params);
            if (!r) return fail(r.error());
            count += r->affected();
            return {};
        };
        const std::string leaseOver = " WHERE status='running' AND started_at<$3";
        // A lease that ran out: a cancelled job ends as cancelled, a job
        // handed out once goes back to the queue, one handed out again fails.
        if (auto r = step(std::string("UPDATE jobs SET ") + kFailWith + leaseOver + " AND cancel_requested=1",
                          {cancelledByClient, now, runningBefore}, counts.unanswered);
            !r)
            return fail(r.error());
        if (auto r = step(
                std::string("UPDATE jobs SET ") + kRequeue + " WHERE status='running' AND started_at<$1 AND handouts<2",
                {runningBefore}, counts.requeued);
            !r)
            return fail(r.error());
        if (auto r = step(std::string("UPDATE jobs SET ") + kFailWith + leaseOver,
                          {kUnansweredError, now, runningBefore}, counts.unanswered);
            !r)
            return fail(r.error());
        if (auto r = step(std::string("UPDATE jobs SET ") + kFailWith + " WHERE status='queued' AND created_at<$3",
                          {kUnclaimedError, now, queuedBefore}, counts.unclaimed);
            !r)
            return fail(r.error());
        if (auto r = step("DELETE FROM jobs WHERE status IN ('done','failed') AND finished_at<$1", {finishedBefore},
                          counts.deleted);
            !r)
            return fail(r.error());
        // A revoked device keeps its row for as long as a finished job does,
        // so `device list` still names it meanwhile.
        if (auto r = step("DELETE FROM devices WHERE revoked_at>0 AND revoked_at<$1", {finishedBefore},
                          counts.devicesDeleted);
            !r)
            return fail(r.error());
        // Join counts outlive their window by far less than this; nothing
        // reads them once it has passed.
        if (auto r = c.query("DELETE FROM join_failures WHERE window_start<$1", {finishedBefore}); !r)
            return fail(r.error());
        return counts;
    });
}

}  // namespace korvane::relay
