/*
 * Keeps the rows of `meshes`, each a mesh's id, creation time and two code hashes. Creating a mesh
 * and replacing its codes are durable writes that return after their batch has committed; the two
 * reads use reader connections. Both hashes are written together, so a caller replacing one must
 * pass the current value of the other as well.
 */
#include "relay/store/sqlite_store.hpp"

namespace korvane::relay {

Status sqliteStore::createMesh(const std::string& id, const meshCodes& codes, int64_t now) {
    return write(durability::durable, [&](sqliteDB& db) -> Status {
        // `id` is the primary key, so a second mesh with the same id fails here and leaves the
        // first one's hashes alone.
        auto st = db.prepare("INSERT INTO meshes(id, pairing_hash, created_at, agent_hash) VALUES(?, ?, ?, ?)");
        if (!st) return fail(st.error());
        st->bind(1, id).bindBlob(2, codes.pairingHash).bind(3, now).bindBlob(4, codes.agentHash);
        return st->run();
    });
}

Result<std::vector<meshRecord>> sqliteStore::listMeshes() {
    return read<std::vector<meshRecord>>([&](sqliteDB& db) -> Result<std::vector<meshRecord>> {
        // Counting in subqueries keeps a mesh without devices or queued jobs in the list, with 0
        // for each.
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
            out.push_back({st->text(0), st->integer(1), st->integer(2), st->integer(3)});
        }
        return out;
    });
}

Result<std::optional<meshCodes>> sqliteStore::codesOf(const std::string& meshID) {
    return read<std::optional<meshCodes>>([&](sqliteDB& db) -> Result<std::optional<meshCodes>> {
        auto st = db.prepare("SELECT pairing_hash, agent_hash FROM meshes WHERE id=?");
        if (!st) return fail(st.error());
        st->bind(1, meshID);
        auto row = st->step();
        if (!row) return fail(row.error());
        // An unknown mesh is an empty optional, not an error.
        if (!*row) return std::optional<meshCodes>();
        return std::optional<meshCodes>(meshCodes{st->blob(0), st->blob(1)});
    });
}

Result<bool> sqliteStore::setCodes(const std::string& meshID, const meshCodes& codes) {
    return write<bool>(durability::durable, [&](sqliteDB& db) -> Result<bool> {
        auto st = db.prepare("UPDATE meshes SET pairing_hash=?, agent_hash=? WHERE id=?");
        if (!st) return fail(st.error());
        st->bindBlob(1, codes.pairingHash).bindBlob(2, codes.agentHash).bind(3, meshID);
        if (auto r = st->run(); !r) return fail(r.error());
        // SQLite counts a matched row even when its values stay the same, so false means no such
        // mesh.
        return db.changes() > 0;
    });
}

}  // namespace korvane::relay
