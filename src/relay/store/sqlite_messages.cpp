// Client messages: a job's submitter's word to the agent running it. The
// relay cannot read them (they are sealed for the home PC); it keeps them in
// order, within their bounds, for as long as the job.
#include "relay/store/sqlite_store.hpp"
#include "relay/store/sqlite_pages.hpp"

namespace korvane::relay {

Result<messageAnswer> sqliteStore::addJobMessage(const std::string& id, const std::string& meshID,
                                                 const std::string& deviceID, const std::string& message,
                                                 messageBounds bounds) {
    // Durable like a cancel: a decision the client was told is sent must
    // not be lost to a power cut while its agent waits for it.
    return write<messageAnswer>(durability::durable, [&](sqliteDB& db) -> Result<messageAnswer> {
        messageAnswer answer;
        int64_t count = 0, bytes = 0;
        {
            auto st = db.prepare(
                "SELECT status, message_count, message_bytes FROM jobs WHERE id=? AND mesh_id=? AND from_device_id=?");
            if (!st) return fail(st.error());
            st->bind(1, id).bind(2, meshID).bind(3, deviceID);
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) return answer;
            if (hasEnded(jobStatusFromText(st->text(0)))) {
                answer.outcome = messageOutcome::ended;
                return answer;
            }
            count = st->integer(1);
            bytes = st->integer(2);
        }
        const int64_t size = int64_t(message.size());
        if (count >= bounds.count || bytes + size > bounds.bytes) {
            answer.outcome = messageOutcome::full;
            return answer;
        }
        answer.seq = count + 1;
        auto st = db.prepare("INSERT INTO job_messages(job_id, seq, message) VALUES(?,?,?)");
        if (!st) return fail(st.error());
        st->bind(1, id).bind(2, answer.seq).bind(3, message);
        if (auto r = st->run(); !r) return fail(r.error());
        auto up = db.prepare("UPDATE jobs SET message_count=?, message_bytes=message_bytes+? WHERE id=?");
        if (!up) return fail(up.error());
        up->bind(1, answer.seq).bind(2, size).bind(3, id);
        if (auto r = up->run(); !r) return fail(r.error());
        answer.outcome = messageOutcome::saved;
        return answer;
    });
}

Result<messagesRead> sqliteStore::readJobMessages(const std::string& id, const std::string& meshID,
                                                  const std::string& agentID, int64_t after, size_t maxBytes) {
    return read<messagesRead>([&](sqliteDB& db) -> Result<messagesRead> {
        // One read transaction: an ended status comes with every message there will be.
        sqliteTxn snapshot(db, sqliteTxn::mode::read);
        if (auto r = snapshot.begin(); !r) return fail(r.error());
        messagesRead out;
        {
            auto st = db.prepare("SELECT status, assigned_device_id FROM jobs WHERE id=? AND mesh_id=?");
            if (!st) return fail(st.error());
            st->bind(1, id).bind(2, meshID);
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) return out;
            if (st->text(1) != agentID) {
                out.access = messageAccess::notAssigned;
                return out;
            }
            out.access = messageAccess::found;
            out.status = jobStatusFromText(st->text(0));
        }
        auto st = db.prepare("SELECT seq, message FROM job_messages WHERE job_id=? AND seq>? ORDER BY seq");
        if (!st) return fail(st.error());
        st->bind(1, id).bind(2, after);
        auto page = readPage(
            *st, maxBytes, out.status, out.messages,
            [](const sqliteStmt& r) {
                return JobMessage{r.integer(0), r.text(1)};
            },
            [](const JobMessage& m) { return m.Message.size(); });
        if (!page) return fail(page.error());
        return out;
    });
}

}  // namespace korvane::relay
