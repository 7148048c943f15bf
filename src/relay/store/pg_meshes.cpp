/*
 * Creates meshes, lists them with their counts, and reads or replaces the two code hashes kept on
 * each row. Writes commit durably, while reads are single statements without a BEGIN. The hashes
 * go out through pgParam::bytes and come back through pgRows::bytes, because raw bytes may hold a
 * NUL, which query refuses in a text parameter.
 */
#include "relay/store/pg_store.hpp"

namespace korvane::relay {

Status pgStore::createMesh(const std::string& id, const meshCodes& codes, int64_t now) {
    return pool_.transact(pgTxn::durable, [&](pgConn& c) -> Status {
        auto r = c.query("INSERT INTO meshes(id, pairing_hash, created_at, agent_hash) VALUES($1, $2, $3, $4)",
                         {id, pgParam::bytes(codes.pairingHash), now, pgParam::bytes(codes.agentHash)});
        if (!r) return fail(r.error());
        return {};
    });
}

Result<std::vector<meshRecord>> pgStore::listMeshes() {
    return pool_.transactFor<std::vector<meshRecord>>(pgTxn::single, [&](pgConn& c) -> Result<std::vector<meshRecord>> {
        // Counted in subqueries, since joining both tables would multiply the rows: three devices
        // and two queued jobs would count as six. A mesh with neither still appears, with zeros.
        auto r = c.query(
            "SELECT m.id, m.created_at,"
            " (SELECT COUNT(*) FROM devices d WHERE d.mesh_id=m.id AND d.revoked_at=0),"
            " (SELECT COUNT(*) FROM jobs j WHERE j.mesh_id=m.id AND j.status='queued')"
            " FROM meshes m ORDER BY m.created_at, m.id");
        if (!r) return fail(r.error());
        std::vector<meshRecord> out;
        for (int i = 0; i < r->size(); ++i)
            out.push_back({r->text(i, 0), r->integer(i, 1), r->integer(i, 2), r->integer(i, 3)});
        return out;
    });
}

Result<std::optional<meshCodes>> pgStore::codesOf(const std::string& meshID) {
    return pool_.transactFor<std::optional<meshCodes>>(
        pgTxn::single, [&](pgConn& c) -> Result<std::optional<meshCodes>> {
            auto r = c.query("SELECT pairing_hash, agent_hash FROM meshes WHERE id=$1", {meshID});
            if (!r) return fail(r.error());
            // An unknown mesh gives an empty optional, which keeps it apart from a failed read.
            if (r->empty()) return std::optional<meshCodes>();
            return std::optional<meshCodes>(meshCodes{r->bytes(0, 0), r->bytes(0, 1)});
        });
}

Result<bool> pgStore::setCodes(const std::string& meshID, const meshCodes& codes) {
    return pool_.transactFor<bool>(pgTxn::durable, [&](pgConn& c) -> Result<bool> {
        // One UPDATE replaces both hashes, so a reader cannot meet a new one beside an old one.
        auto r = c.query("UPDATE meshes SET pairing_hash=$1, agent_hash=$2 WHERE id=$3",
                         {pgParam::bytes(codes.pairingHash), pgParam::bytes(codes.agentHash), meshID});
        if (!r) return fail(r.error());
        // PostgreSQL counts matched rows, so setting the same codes again still gives true; false
        // means no such mesh.
        return r->affected() > 0;
    });
}

}  // namespace korvane::relay
