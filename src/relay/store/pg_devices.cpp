/*
 * Adds, reads, touches and revokes the devices of a mesh. Revoking sets revoked_at and leaves the
 * row in place, so a live device is one whose revoked_at is 0. Both ways of revoking, a replacing
 * join and revokeDevice, call failJobsOf in the same transaction, so a device and its jobs change
 * together or not at all. Reads run as single statements, and touchDevice passes its update to
 * writeLater with the caller's callback.
 */
#include "relay/store/device_features.hpp"
#include "relay/store/pg_store.hpp"
#include "relay/store/store_rows.hpp"

namespace korvane::relay {
namespace {

// Jobs that only this device could have taken or answered can no longer end
// any other way; failing them now spares their clients the long expiry.
Status failJobsOf(pgConn& c, const std::string& deviceID, int64_t now) {
    // The CASE sees the status from before this UPDATE, so a running job gets $2 and a queued one
    // $3. A queued job addressed to no device is left for other agents.
    auto r = c.query(
        "UPDATE jobs SET status='failed', finished_at=$1, ended_by_relay=1,"
        " error=CASE WHEN status='running' THEN $2 ELSE $3 END"
        " WHERE (status='running' AND assigned_device_id=$4) OR (status='queued' AND target_device_id=$4)",
        {now, kUnansweredError, kUnclaimedError, deviceID});
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

Result<joinOutcome> pgStore::addDevice(const deviceRecord& d, bool replaceAgents, int64_t maxLive) {
    return pool_.transactFor<joinOutcome>(pgTxn::durable, [&](pgConn& c) -> Result<joinOutcome> {
        // Made afresh in each run, so ids collected by a run that was rolled back do not reach the
        // caller.
        joinOutcome out;
        // Joins (and submissions) of one mesh take turns on its row: two
        // relays must not both count the last free seat as theirs.
        if (auto r = c.query("SELECT 1 FROM meshes WHERE id=$1 FOR NO KEY UPDATE", {d.meshID}); !r)
            return fail(r.error());
        {
            // The agents a replacing join revokes make room for it.
            auto r = c.query(
                "SELECT COUNT(*), COUNT(*) FILTER (WHERE role='agent') FROM devices WHERE mesh_id=$1 AND revoked_at=0",
                {d.meshID});
            if (!r) return fail(r.error());
            // With maxLive 5 and five live devices, one of them an agent, a replacing join counts
            // 5-1=4 and goes on, while a plain join counts 5 and is refused.
            if (r->integer(0, 0) - (replaceAgents ? r->integer(0, 1) : 0) >= maxLive) {
                // A full mesh is an outcome, not an error: the transaction commits with nothing
                // changed.
                out.meshFull = true;
                return out;
            }
        }
        if (replaceAgents) {
            auto r = c.query(
                "UPDATE devices SET revoked_at=$1 WHERE mesh_id=$2 AND role='agent' AND revoked_at=0 RETURNING id",
                {d.createdAt, d.meshID});
            if (!r) return fail(r.error());
            for (int i = 0; i < r->size(); ++i) {
                out.revoked.push_back(r->text(i, 0));
                if (auto f = failJobsOf(c, out.revoked.back(), d.createdAt); !f) return fail(f.error());
            }
        }
        // The values follow the order of kDeviceColumns, so the two must change together. The
        // literal 0 fills the tenth place, which is why $10 belongs to the eleventh column.
        auto r = c.query(std::string("INSERT INTO devices(") + kDeviceColumns +
                             ") VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, 0, $10, $11)",
                         {d.id, d.meshID, d.name, d.role, d.platform, d.publicKey, pgParam::bytes(d.tokenHash),
                          d.createdAt, d.lastSeen, joinFeatures(d.features), d.lastPoll});
        if (!r) return fail(r.error());
        return out;
    });
}

Result<std::optional<deviceRecord>> pgStore::findDevice(const std::string& id) {
    return pool_.transactFor<std::optional<deviceRecord>>(
        pgTxn::single, [&](pgConn& c) -> Result<std::optional<deviceRecord>> {
            // Revoked devices are found too; the caller has to look at the record to tell.
            auto r = c.query(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE id=$1", {id});
            if (!r) return fail(r.error());
            if (r->empty()) return std::optional<deviceRecord>();
            return std::optional<deviceRecord>(readDevice(pgRow{*r, 0}));
        });
}

void pgStore::touchDevice(std::string id, int64_t now, bool poll, storeDone<void> done) {
    writeLater<void>(
        pgTxn::relaxed,
        [id = std::move(id), now, poll](pgConn& c) -> Status {
            // A late call cannot turn the times back. With last_seen 200 and last_poll 100, a poll
            // at 150 sets last_poll to 150 and leaves last_seen at 200; a second poll at 150
            // changes no row.
            auto r = c.query(poll ? "UPDATE devices SET last_seen=GREATEST(last_seen, $1), last_poll=$1"
                                    " WHERE id=$2 AND last_poll<$1"
                                  : "UPDATE devices SET last_seen=$1 WHERE id=$2 AND last_seen<$1",
                             {now, id});
            if (!r) return fail(r.error());
            return {};
        },
        std::move(done));
}

Result<std::vector<deviceRecord>> pgStore::listDevices(const std::string& meshID, bool includeRevoked) {
    return pool_.transactFor<std::vector<deviceRecord>>(
        pgTxn::single, [&](pgConn& c) -> Result<std::vector<deviceRecord>> {
            std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE ($1='' OR mesh_id=$1)";
            if (!includeRevoked) sql += " AND revoked_at=0";
            // True sorts after false, so DESC puts a mesh's agents first, then the newest devices;
            // id settles ties to keep the order stable.
            sql += " ORDER BY mesh_id, role='agent' DESC, created_at DESC, id";
            auto r = c.query(sql, {meshID});
            if (!r) return fail(r.error());
            std::vector<deviceRecord> out;
            for (int i = 0; i < r->size(); ++i) out.push_back(readDevice(pgRow{*r, i}));
            return out;
        });
}

Result<bool> pgStore::revokeDevice(const std::string& id, int64_t now) {
    return pool_.transactFor<bool>(pgTxn::durable, [&](pgConn& c) -> Result<bool> {
        // The device's row comes before its jobs: a submission or hand-out holding it FOR SHARE
        // makes this wait, and under PostgreSQL's default isolation failJobsOf then sees the job
        // it wrote.
        auto r = c.query("UPDATE devices SET revoked_at=$1 WHERE id=$2 AND revoked_at=0", {now, id});
        if (!r) return fail(r.error());
        // An unknown device and one already revoked both give false, and the first revocation's
        // time stays.
        if (r->affected() == 0) return false;
        if (auto f = failJobsOf(c, id, now); !f) return fail(f.error());
        return true;
    });
}

}  // namespace korvane::relay
