// Live progress and cancel. Chunks are written without waiting for the disk
// (durability::relaxed): one lost to a power cut costs a line of a transcript,
// never a job or an answer. A cancel is the client's decision and is kept
// like a submission.
#include "relay/store/sqlite_store.hpp"
#include "relay/store/sqlite_pages.hpp"

namespace korvane::relay {

// Checks the job row first, then stores the chunk and renews the lease. Each early return comes
// before the first write, so a refused post changes nothing.
Result<progressAnswer> sqliteStore::addProgress(const std::string& id, const std::string& meshID,
                                                const std::string& agentID, const ProgressPost& post, int64_t maxBytes,
                                                int64_t now) {
    return write<progressAnswer>(durability::relaxed, [&](sqliteDB& db) -> Result<progressAnswer> {
        progressAnswer answer;
        int64_t heldBytes = 0, base = 0;
        {
            auto st = db.prepare(
                "SELECT status, assigned_device_id, cancel_requested, progress_bytes, progress_base, cancel_proof"
                " FROM jobs"
                " WHERE id=? AND mesh_id=?");
            if (!st) return fail(st.error());
            st->bind(1, id).bind(2, meshID);
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) return answer;
            // Tested before the cancel columns are read, so a device that does not hold the job
            // learns nothing of a cancel or its proof.
            if (st->text(1) != agentID) {
                answer.outcome = progressOutcome::notAssigned;
                return answer;
            }
            // Filled in before the status check: the agent hears of a cancel with each outcome
            // from here on, `notRunning` and `full` included.
            answer.cancel = st->integer(2) != 0;
            if (answer.cancel) answer.cancelProof = st->text(5);
            if (jobStatusFromText(st->text(0)) != jobStatus::running) {
                answer.outcome = progressOutcome::notRunning;
                return answer;
            }
            heldBytes = st->integer(3);
            base = st->integer(4);
        }
        answer.outcome = progressOutcome::saved;
        int64_t added = 0;
        // The bound itself still fits: with `maxBytes` 100 and 90 held, a chunk of 10 is stored
        // and one of 11 is `full`. An empty chunk skips both branches and only renews the lease.
        if (!post.Chunk.empty() && heldBytes + int64_t(post.Chunk.size()) > maxBytes) {
            // Still a sign of life: the lease is renewed below.
            answer.outcome = progressOutcome::full;
        } else if (!post.Chunk.empty()) {
            // A run after a lease ran out counts its chunks from 1 again; they
            // follow the chunks of the runs before.
            auto st = db.prepare("INSERT OR IGNORE INTO progress(job_id, seq, chunk, encrypted) VALUES(?,?,?,?)");
            if (!st) return fail(st.error());
            // With a `base` of 7, the new run's chunk 1 becomes row 8.
            st->bind(1, id).bind(2, base + post.Seq).bind(3, post.Chunk).bind(4, post.Encrypted);
            if (auto r = st->run(); !r) return fail(r.error());
            // A chunk sent twice is ignored by the insert and changes no row, so `added` stays 0
            // and its bytes are not counted again.
            if (db.changes() > 0) added = int64_t(post.Chunk.size());
        }
        // The lease and the count share the one row write the post makes.
        auto up = db.prepare("UPDATE jobs SET started_at=?, progress_bytes=progress_bytes+? WHERE id=?");
        if (!up) return fail(up.error());
        up->bind(1, now).bind(2, added).bind(3, id);
        if (auto r = up->run(); !r) return fail(r.error());
        return answer;
    });
}

// `after` is the last chunk number the caller already has. Only the submitting device gets an
// answer; for another device the job looks the same as one that does not exist.
Result<std::optional<progressRead>> sqliteStore::readProgress(const std::string& id, const std::string& meshID,
                                                              const std::string& deviceID, int64_t after,
                                                              size_t maxBytes) {
    return read<std::optional<progressRead>>([&](sqliteDB& db) -> Result<std::optional<progressRead>> {
        // One read transaction: the status and the chunks of one commit.
        sqliteTxn snapshot(db, sqliteTxn::mode::read);
        // Must come before both SELECTs: outside a transaction each would see whatever was
        // committed last when it ran.
        if (auto r = snapshot.begin(); !r) return fail(r.error());
        progressRead out;
        {
            auto st = db.prepare(
                "SELECT status, cancel_requested FROM jobs WHERE id=? AND mesh_id=? AND from_device_id=?");
            if (!st) return fail(st.error());
            st->bind(1, id).bind(2, meshID).bind(3, deviceID);
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) return std::optional<progressRead>();
            out.status = jobStatusFromText(st->text(0));
            out.cancelRequested = st->integer(1) != 0;
        }
        auto st = db.prepare("SELECT seq, chunk, encrypted FROM progress WHERE job_id=? AND seq>? ORDER BY seq");
        if (!st) return fail(st.error());
        st->bind(1, id).bind(2, after);
        // `readPage` may change `out.status`, so it has to be set by now. Say an ended job has two
        // chunks of 60 bytes and `maxBytes` is 100: the page takes both, reaches the bound and
        // says running. The next read finds no more rows and gives the real status.
        auto page = readPage(
            *st, maxBytes, out.status, out.chunks,
            [](const sqliteStmt& r) {
                return ProgressChunk{r.integer(0), r.text(1), r.integer(2) != 0};
            },
            [](const ProgressChunk& c) { return c.Chunk.size(); });
        if (!page) return fail(page.error());
        return std::optional<progressRead>(std::move(out));
    });
}

// The status decides what a cancel does. Reading it and acting on it in one call on the single
// writer thread keeps a hand-out or a result from slipping in between.
Result<cancelOutcome> sqliteStore::cancelJob(const std::string& id, const std::string& meshID,
                                             const std::string& deviceID, const std::string& proof, int64_t now) {
    return write<cancelOutcome>(durability::durable, [&](sqliteDB& db) -> Result<cancelOutcome> {
        jobStatus status = jobStatus::unknown;
        {
            auto st = db.prepare("SELECT status FROM jobs WHERE id=? AND mesh_id=? AND from_device_id=?");
            if (!st) return fail(st.error());
            st->bind(1, id).bind(2, meshID).bind(3, deviceID);
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) return cancelOutcome::notFound;
            status = jobStatusFromText(st->text(0));
        }
        // No agent is running the job, so it ends right here as failed. The proof is not stored,
        // since there is no agent to hand it to.
        if (status == jobStatus::queued) {
            auto p = db.prepare(
                "UPDATE jobs SET status='failed', error=?, finished_at=?, cancel_requested=1, ended_by_relay=1"
                " WHERE id=?");
            if (!p) return fail(p.error());
            p->bind(1, cancelledByClient).bind(2, now).bind(3, id);
            if (auto r = p->run(); !r) return fail(r.error());
            return cancelOutcome::cancelled;
        }
        if (status == jobStatus::running) {
            // The job stays running; its agent learns of the cancel from the answer to its next
            // progress post. A repeated cancel without a proof keeps the earlier one: "a" then ""
            // leaves "a", while "a" then "b" leaves "b".
            auto p = db.prepare(
                "UPDATE jobs SET cancel_requested=1, cancel_proof=CASE WHEN ?='' THEN cancel_proof ELSE ? END WHERE id=?");
            if (!p) return fail(p.error());
            // `proof` is bound twice, once for the test and once for the ELSE value.
            p->bind(1, proof).bind(2, proof).bind(3, id);
            if (auto r = p->run(); !r) return fail(r.error());
            return cancelOutcome::marked;
        }
        // Nothing is written for a job in another state. A second cancel of a job that was ended
        // while queued lands here.
        return cancelOutcome::finished;
    });
}

}  // namespace korvane::relay
