/*
 * Keeps the device rows: a join inserts one, polls and other contacts move its times forward, and
 * a revocation stamps revoked_at and leaves the row in place. A device counts as live while
 * revoked_at is 0. Both ways of revoking, directly or through a join that replaces agents, also
 * fail the jobs that hang on that device within the same write callback.
 */
#include "relay/store/device_features.hpp"
#include "relay/store/sqlite_store.hpp"
#include "relay/store/store_rows.hpp"

namespace korvane::relay {
namespace {

// Jobs that only this device could have taken or answered can no longer end
// any other way; failing them now spares their clients the long expiry.
Status failJobsOf(sqliteDB& db, const std::string& deviceID, int64_t now) {
    // The CASE sees the status from before this UPDATE: a job running on the device gets the
    // unanswered error, one queued for it alone the unclaimed error. Queued jobs with no target
    // are left, since another agent can still take them.
    auto st = db.prepare(
        "UPDATE jobs SET status='failed', finished_at=?1, ended_by_relay=1,"
        " error=CASE WHEN status='running' THEN ?2 ELSE ?3 END"
        " WHERE (status='running' AND assigned_device_id=?4) OR (status='queued' AND target_device_id=?4)");
    if (!st) return fail(st.error());
    st->bind(1, now).bind(2, kUnansweredError).bind(3, kUnclaimedError).bind(4, deviceID);
    return st->run();
}

Status markSeen(sqliteDB& db, const std::string& id, int64_t now, bool poll) {
    // Times only move forward, even when touches arrive out of order. With last_seen 100 and
    // last_poll 80, a poll at 90 sets last_poll to 90 and keeps last_seen at 100. A touch that is
    // too old, or for an unknown id, changes no row and still succeeds.
    auto st = db.prepare(
        poll ? "UPDATE devices SET last_seen=max(last_seen, ?1), last_poll=?1 WHERE id=?2 AND last_poll<?1"
             : "UPDATE devices SET last_seen=?1 WHERE id=?2 AND last_seen<?1");
    if (!st) return fail(st.error());
    st->bind(1, now).bind(2, id);
    return st->run();
}

}  // namespace

Result<joinOutcome> sqliteStore::addDevice(const deviceRecord& d, bool replaceAgents, int64_t maxLive) {
    return write<joinOutcome>(durability::durable, [&](sqliteDB& db) -> Result<joinOutcome> {
        joinOutcome out;
        {
            // The agents a replacing join revokes make room for it.
            auto st = db.prepare(
                "SELECT COUNT(*), COALESCE(SUM(role='agent'), 0) FROM devices WHERE mesh_id=? AND revoked_at=0");
            if (!st) return fail(st.error());
            st->bind(1, d.meshID);
            auto row = st->step();
            if (!row) return fail(row.error());
            // With maxLive 5 and five live devices, two of them agents, a replacing join counts 5
            // - 2 = 3 and goes ahead, while a plain join counts 5 and is refused. Nothing has been
            // written at this point, so a full mesh loses no agents.
            if (*row && st->integer(0) - (replaceAgents ? st->integer(1) : 0) >= maxLive) {
                out.meshFull = true;
                return out;
            }
        }
        std::vector<std::string>& revoked = out.revoked;
        if (replaceAgents) {
            auto st = db.prepare("SELECT id FROM devices WHERE mesh_id=? AND role='agent' AND revoked_at=0");
            if (!st) return fail(st.error());
            st->bind(1, d.meshID);
            // The ids are collected before any row is updated, so the loop never reads a result
            // set that its own updates change. They also tell the caller whom this join revoked.
            for (;;) {
                auto row = st->step();
                if (!row) return fail(row.error());
                if (!*row) break;
                revoked.push_back(st->text(0));
            }
            for (const auto& id : revoked) {
                auto up = db.prepare("UPDATE devices SET revoked_at=? WHERE id=?");
                if (!up) return fail(up.error());
                // The new device's creation time serves as the revocation time and as the end of
                // the failed jobs.
                up->bind(1, d.createdAt).bind(2, id);
                if (auto r = up->run(); !r) return fail(r.error());
                if (auto r = failJobsOf(db, id, d.createdAt); !r) return fail(r.error());
            }
        }
        // The values follow the order of kDeviceColumns. The tenth is the literal 0 and takes no
        // parameter, so positions 10 and 11 fill the two columns after it.
        auto st = db.prepare(std::string("INSERT INTO devices(") + kDeviceColumns + ") VALUES(?,?,?,?,?,?,?,?,?,0,?,?)");
        if (!st) return fail(st.error());
        st->bind(1, d.id).bind(2, d.meshID).bind(3, d.name).bind(4, d.role).bind(5, d.platform).bind(6, d.publicKey);
        st->bindBlob(7, d.tokenHash)
            .bind(8, d.createdAt)
            .bind(9, d.lastSeen)
            .bind(10, joinFeatures(d.features))
            .bind(11, d.lastPoll);
        if (auto r = st->run(); !r) return fail(r.error());
        return out;
    });
}

Result<std::optional<deviceRecord>> sqliteStore::findDevice(const std::string& id) {
    return read<std::optional<deviceRecord>>([&](sqliteDB& db) -> Result<std::optional<deviceRecord>> {
        auto st = db.prepare(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE id=?");
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return std::optional<deviceRecord>();
        return std::optional<deviceRecord>(readDevice(*st));
    });
}

void sqliteStore::touchDevice(std::string id, int64_t now, bool poll, storeDone<void> done) {
    // The callback owns the id, so it does not depend on the caller's frame.
    writer_->submit(
        durability::relaxed, [id = std::move(id), now, poll](sqliteDB& db) { return markSeen(db, id, now, poll); },
        std::move(done));
}

Result<std::vector<deviceRecord>> sqliteStore::listDevices(const std::string& meshID, bool includeRevoked) {
    return read<std::vector<deviceRecord>>([&](sqliteDB& db) -> Result<std::vector<deviceRecord>> {
        // An empty mesh id lists the devices of all meshes. Within a mesh, agents come first, then
        // the newest, with the id settling ties so that the order is stable.
        std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE (?1='' OR mesh_id=?1)";
        if (!includeRevoked) sql += " AND revoked_at=0";
        sql += " ORDER BY mesh_id, role='agent' DESC, created_at DESC, id";
        auto st = db.prepare(sql);
        if (!st) return fail(st.error());
        st->bind(1, meshID);
        std::vector<deviceRecord> out;
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            out.push_back(readDevice(*st));
        }
        return out;
    });
}

Result<bool> sqliteStore::revokeDevice(const std::string& id, int64_t now) {
    return write<bool>(durability::durable, [&](sqliteDB& db) -> Result<bool> {
        auto st = db.prepare("UPDATE devices SET revoked_at=? WHERE id=? AND revoked_at=0");
        if (!st) return fail(st.error());
        st->bind(1, now).bind(2, id);
        if (auto r = st->run(); !r) return fail(r.error());
        // Zero rows means an unknown id or a device revoked earlier, whose first revocation time
        // stays. The count has to be read before failJobsOf, whose own UPDATE would replace it.
        if (db.changes() == 0) return false;
        if (auto r = failJobsOf(db, id, now); !r) return fail(r.error());
        return true;
    });
}

}  // namespace korvane::relay
