// Failed joins per peer, kept in the database the relays share: each relay
// behind a balancer sees only some of an attacker's tries, the table all.
// A count lost to a crash of the server costs a few tries, so its writes do
// not wait for the WAL flush.
#include "relay/store/pg_store.hpp"

namespace korvane::relay {

Result<bool> pgStore::joinBlocked(const std::string& peer, int64_t now, int64_t window, int maxFailures) {
    return pool_.transactFor<bool>(pgTxn::single, [&](pgConn& c) -> Result<bool> {
        auto r = c.query("SELECT failures FROM join_failures WHERE peer=$1 AND window_start>=$2", {peer, now - window});
        if (!r) return fail(r.error());
        return !r->empty() && r->integer(0, 0) >= maxFailures;
    });
}

Status pgStore::recordJoinFailure(const std::string& peer, int64_t now, int64_t window) {
    // One statement: relays counting the same peer at once add up.
    return pool_.transact(pgTxn::relaxed, [&](pgConn& c) -> Status {
        auto r = c.query(
            "INSERT INTO join_failures(peer, window_start, failures) VALUES($1, $2, 1)"
            " ON CONFLICT(peer) DO UPDATE SET"
            " failures=CASE WHEN join_failures.window_start<$3 THEN 1 ELSE join_failures.failures+1 END,"
            " window_start=CASE WHEN join_failures.window_start<$3 THEN $2 ELSE join_failures.window_start END",
            {peer, now, now - window});
        if (!r) return fail(r.error());
        return {};
    });
}

}  // namespace korvane::relay
