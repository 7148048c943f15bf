// Client messages: a job's submitter's word to the agent running it. The
// relay cannot read them (they are sealed for the home PC); it keeps them in
// order, within their bounds, for as long as the job.
#include "relay/store/pg_pages.hpp"
#include "relay/store/pg_store.hpp"

namespace korvane::relay {

Result<messageAnswer> pgStore::addJobMessage(const std::string& id, const std::string& meshID,
                                             const std::string& deviceID, const std::string& message,
                                             messageBounds bounds) {
    // Durable like a cancel: a decision the client was told is sent must
    // not be lost while its agent waits for it.
    return pool_.transactFor<messageAnswer>(pgTxn::durable, [&](pgConn& c) -> Result<messageAnswer> {
        messageAnswer answer;
        // The job's row is held until the message is in: messages of one job
        // take turns on its number and its bounds, on whichever relay.
        auto job = c.query(
            "SELECT status, message_count, message_bytes FROM jobs WHERE id=$1 AND mesh_id=$2 AND from_device_id=$3"
            " FOR UPDATE",
            {id, meshID, deviceID});
        if (!job) return fail(job.error());
        if (job->empty()) return answer;
        if (hasEnded(jobStatusFromText(job->text(0, 0)))) {
            answer.outcome = messageOutcome::ended;
            return answer;
        }
        const int64_t count = job->integer(0, 1), bytes = job->integer(0, 2);
        const int64_t size = int64_t(message.size());
        if (count >= bounds.count || bytes + size > bounds.bytes) {
            answer.outcome = messageOutcome::full;
            return answer;
        }
        answer.seq = count + 1;
        if (auto r = c.query("INSERT INTO job_messages(job_id, seq, message) VALUES($1, $2, $3)",
                             {id, answer.seq, message});
            !r)
            return fail(r.error());
        if (auto r = c.query("UPDATE jobs SET message_count=$1, message_bytes=message_bytes+$2 WHERE id=$3",
                             {answer.seq, size, id});
            !r)
            return fail(r.error());
        answer.outcome = messageOutcome::saved;
        return answer;
    });
}

Result<messagesRead> pgStore::readJobMessages(const std::string& id, const std::string& meshID,
                                              const std::string& agentID, int64_t after, size_t maxBytes) {
    // One snapshot: an ended status comes with every message there will be.
    return pool_.transactFor<messagesRead>(pgTxn::snapshot, [&](pgConn& c) -> Result<messagesRead> {
        messagesRead out;
        auto job = c.query("SELECT status, assigned_device_id FROM jobs WHERE id=$1 AND mesh_id=$2", {id, meshID});
        if (!job) return fail(job.error());
        if (job->empty()) return out;
        if (job->text(0, 1) != agentID) {
            out.access = messageAccess::notAssigned;
            return out;
        }
        out.access = messageAccess::found;
        out.status = jobStatusFromText(job->text(0, 0));
        static const std::string sql = pageQuery("seq, message", "job_messages", "message");
        auto rows = c.query(sql, {id, after, static_cast<int64_t>(maxBytes)});
        if (!rows) return fail(rows.error());
        takePage(
            *rows, maxBytes, out.status, out.messages,
            [](const pgRows& r, int i) {
                return JobMessage{r.integer(i, 0), r.text(i, 1)};
            },
            [](const JobMessage& m) { return m.Message.size(); });
        return out;
    });
}

}  // namespace korvane::relay
