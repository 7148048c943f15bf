/*
 * Keeps the meshes and the hash of each one's pairing code in SQLite. Changes go through write and
 * are asked to be durable, lookups go through read, and each hands its work over as a function
 * that receives the database to use.
 */
#include "relay/sqlite_store.hpp"

namespace korvane::relay {

Status sqliteStore::createMesh(const std::string& id, const std::string& pairingHash, int64_t now) {
    return write(durability::durable, [&](sqliteDB& db) -> Status {
        auto st = db.prepare("INSERT INTO meshes(id, pairing_hash, created_at) VALUES(?, ?, ?)");
        if (!st) return fail(st.error());
        st->bind(1, id).bindBlob(2, pairingHash).bind(3, now);
        return st->run();
    });
}

Result<std::vector<meshRecord>> sqliteStore::listMeshes() {
    return read<std::vector<meshRecord>>([&](sqliteDB& db) -> Result<std::vector<meshRecord>> {
        // Each count is its own subquery, because joining both tables would multiply them: 2
        // devices and 3 queued jobs would count as 6. A mesh without either still appears, with
        // zeros.
        auto st = db.prepare(
            "SELECT m.id, m.created_at,"
            " (SELECT COUNT(*) FROM devices d WHERE d.mesh_id=m.id AND d.revoked_at=0),"
            " (SELECT COUNT(*) FROM jobs j WHERE j.mesh_id=m.id AND j.status='queued')"
            " FROM meshes m ORDER BY m.created_at, m.id");
        if (!st) return fail(st.error());
        std::vector<meshRecord> out;
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            // Filled by position, so the selected columns must keep the order of meshRecord's
            // fields.
            out.push_back({st->text(0), st->integer(1), st->integer(2), st->integer(3)});
        }
        return out;
    });
}

Result<std::optional<std::string>> sqliteStore::pairingHash(const std::string& meshID) {
    return read<std::optional<std::string>>(
        [&](sqliteDB& db) { return db.valueOf("SELECT pairing_hash FROM meshes WHERE id=?", meshID); });
}

Result<bool> sqliteStore::setPairingHash(const std::string& meshID, const std::string& hash) {
    return write<bool>(durability::durable, [&](sqliteDB& db) -> Result<bool> {
        auto st = db.prepare("UPDATE meshes SET pairing_hash=? WHERE id=?");
        if (!st) return fail(st.error());
        st->bindBlob(1, hash).bind(2, meshID);
        if (auto r = st->run(); !r) return fail(r.error());
        // SQLite counts a matched row even when the new hash equals the old one, so false means
        // only that no mesh has this id.
        return db.changes() > 0;
    });
}

}  // namespace korvane::relay
