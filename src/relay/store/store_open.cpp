/*
 * Picks the store behind the interface by location: a PostgreSQL URL opens pgStore, anything else
 * is taken as a SQLite path, and a failed open passes its error on.
 */
#include "relay/store/pg_store.hpp"
#include "relay/store/sqlite_store.hpp"
#include "relay/store/store_location.hpp"

namespace korvane::relay {

Result<std::unique_ptr<relayStore>> relayStore::open(const std::string& location) {
    if (isPostgresLocation(location)) {
        auto s = pgStore::open(location);
        if (!s) return fail(s.error());
        return std::unique_ptr<relayStore>(std::move(*s));
    }
    auto s = sqliteStore::open(location);
    if (!s) return fail(s.error());
    return std::unique_ptr<relayStore>(std::move(*s));
}

}  // namespace korvane::relay
