// Live progress and cancel. Chunks commit without waiting for the WAL flush
// (pgTxn::relaxed): one lost to a crash of the server costs a line of a
// transcript, never a job or an answer. A cancel is the client's decision
// and is kept like a submission.
#include "relay/store/pg_pages.hpp"
#include "relay/store/pg_store.hpp"

namespace korvane::relay {

Result<progressAnswer> pgStore::addProgress(const std::string& id, const std::string& meshID,
                                            const std::string& agentID, const ProgressPost& post, int64_t maxBytes,
                                            int64_t now) {
    return pool_.transactFor<progressAnswer>(pgTxn::relaxed, [&](pgConn& c) -> Result<progressAnswer> {
        progressAnswer answer;
        // The job's row is held until the chunk is in: posts of one job take
        // turns on its byte count, and an answer cannot slip in between.
        auto job = c.query(
            "SELECT status, assigned_device_id, cancel_requested, progress_bytes, progress_base, cancel_proof"
            " FROM jobs WHERE id=$1 AND mesh_id=$2 FOR UPDATE",
            {id, meshID});
        if (!job) return fail(job.error());
        if (job->empty()) return answer;
        if (job->text(0, 1) != agentID) {
            answer.outcome = progressOutcome::notAssigned;
            return answer;
        }
        answer.cancel = job->flag(0, 2);
        if (answer.cancel) answer.cancelProof = job->text(0, 5);
        if (jobStatusFromText(job->text(0, 0)) != jobStatus::running) {
            answer.outcome = progressOutcome::notRunning;
            return answer;
        }
        const int64_t heldBytes = job->integer(0, 3), base = job->integer(0, 4);
        answer.outcome = progressOutcome::saved;
        int64_t added = 0;
        if (!post.Chunk.empty() && heldBytes + int64_t(post.Chunk.size()) > maxBytes) {
            // Still a sign of life: the lease is renewed below.
            answer.outcome = progressOutcome::full;
        } else if (!post.Chunk.empty()) {
            // A run after a lease ran out counts its chunks from 1 again; they
            // follow the chunks of the runs before.
            auto r = c.query(
                "INSERT INTO progress(job_id, seq, chunk, encrypted) VALUES($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                {id, base + post.Seq, post.Chunk, post.Encrypted});
            if (!r) return fail(r.error());
            if (r->affected() > 0) added = int64_t(post.Chunk.size());
        }
        // The lease and the count share the one row write the post makes.
        auto up = c.query("UPDATE jobs SET started_at=$1, progress_bytes=progress_bytes+$2 WHERE id=$3",
                          {now, added, id});
        if (!up) return fail(up.error());
        return answer;
    });
}

Result<std::optional<progressRead>> pgStore::readProgress(const std::string& id, const std::string& meshID,
                                                          const std::string& deviceID, int64_t after, size_t maxBytes) {
    // One snapshot: the status and the chunks of one commit.
    return pool_.transactFor<std::optional<progressRead>>(
        pgTxn::snapshot, [&](pgConn& c) -> Result<std::optional<progressRead>> {
            progressRead out;
            auto job = c.query(
                "SELECT status, cancel_requested FROM jobs WHERE id=$1 AND mesh_id=$2 AND from_device_id=$3",
                {id, meshID, deviceID});
            if (!job) return fail(job.error());
            if (job->empty()) return std::optional<progressRead>();
            out.status = jobStatusFromText(job->text(0, 0));
            out.cancelRequested = job->flag(0, 1);
            static const std::string sql = pageQuery("seq, chunk, encrypted", "progress", "chunk");
            auto rows = c.query(sql, {id, after, static_cast<int64_t>(maxBytes)});
            if (!rows) return fail(rows.error());
            takePage(
                *rows, maxBytes, out.status, out.chunks,
                [](const pgRows& r, int i) {
                    return ProgressChunk{r.integer(i, 0), r.text(i, 1), r.flag(i, 2)};
                },
                [](const ProgressChunk& ch) { return ch.Chunk.size(); });
            return std::optional<progressRead>(std::move(out));
        });
}

Result<cancelOutcome> pgStore::cancelJob(const std::string& id, const std::string& meshID, const std::string& deviceID,
                                         const std::string& proof, int64_t now) {
    return pool_.transactFor<cancelOutcome>(pgTxn::durable, [&](pgConn& c) -> Result<cancelOutcome> {
        auto job = c.query("SELECT status FROM jobs WHERE id=$1 AND mesh_id=$2 AND from_device_id=$3 FOR UPDATE",
                           {id, meshID, deviceID});
        if (!job) return fail(job.error());
        if (job->empty()) return cancelOutcome::notFound;
        const jobStatus status = jobStatusFromText(job->text(0, 0));
        if (status == jobStatus::queued) {
            auto r = c.query(
                "UPDATE jobs SET status='failed', error=$1, finished_at=$2, cancel_requested=1, ended_by_relay=1"
                " WHERE id=$3",
                {cancelledByClient, now, id});
            if (!r) return fail(r.error());
            return cancelOutcome::cancelled;
        }
        if (status == jobStatus::running) {
            auto r = c.query(
                "UPDATE jobs SET cancel_requested=1, cancel_proof=CASE WHEN $1='' THEN cancel_proof ELSE $1 END"
                " WHERE id=$2",
                {proof, id});
            if (!r) return fail(r.error());
            return cancelOutcome::marked;
        }
        return cancelOutcome::finished;
    });
}

}  // namespace korvane::relay
