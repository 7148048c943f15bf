#include "relay/store/pg_store.hpp"

#include "base/timefmt.hpp"

namespace korvane::relay {
namespace {

// The tables mean what the SQLite store's schema 8 means, column for column;
// no PostgreSQL store ever held an older shape, so that is its first step.
// Ids compare bytewise ("C"), as SQLite's do, whatever the database's
// collation: the order of lists does not depend on the server's locale.
const char* const kTables = R"sql(
CREATE TABLE settings(
  key   TEXT COLLATE "C" PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE meshes(
  id           TEXT COLLATE "C" PRIMARY KEY,
  pairing_hash BYTEA NOT NULL,
  agent_hash   BYTEA NOT NULL DEFAULT '',
  created_at   BIGINT NOT NULL
);
CREATE TABLE devices(
  id         TEXT COLLATE "C" PRIMARY KEY,
  mesh_id    TEXT COLLATE "C" NOT NULL REFERENCES meshes(id),
  name       TEXT NOT NULL,
  role       TEXT NOT NULL,
  platform   TEXT NOT NULL,
  public_key TEXT NOT NULL,
  token_hash BYTEA NOT NULL,
  created_at BIGINT NOT NULL,
  last_seen  BIGINT NOT NULL,
  revoked_at BIGINT NOT NULL DEFAULT 0,
  features   TEXT NOT NULL DEFAULT '',
  last_poll  BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX devices_by_mesh ON devices(mesh_id, revoked_at);
CREATE TABLE jobs(
  seq                BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  id                 TEXT COLLATE "C" NOT NULL UNIQUE,
  mesh_id            TEXT COLLATE "C" NOT NULL REFERENCES meshes(id),
  from_device_id     TEXT COLLATE "C" NOT NULL,
  from_public_key    TEXT NOT NULL,
  target_device_id   TEXT COLLATE "C" NOT NULL,
  assigned_device_id TEXT COLLATE "C" NOT NULL DEFAULT '',
  prompt             TEXT NOT NULL,
  backend            TEXT NOT NULL,
  cwd                TEXT NOT NULL,
  prompt_encrypted   INTEGER NOT NULL,
  status             TEXT NOT NULL,
  output             TEXT NOT NULL DEFAULT '',
  output_encrypted   INTEGER NOT NULL DEFAULT 0,
  error              TEXT NOT NULL DEFAULT '',
  input_tokens       BIGINT NOT NULL DEFAULT 0,
  output_tokens      BIGINT NOT NULL DEFAULT 0,
  tokens_estimated   INTEGER NOT NULL DEFAULT 0,
  cost_usd           DOUBLE PRECISION NOT NULL DEFAULT 0,
  created_at         BIGINT NOT NULL,
  started_at         BIGINT NOT NULL DEFAULT 0,
  finished_at        BIGINT NOT NULL DEFAULT 0,
  session            TEXT NOT NULL DEFAULT '',
  answer_session     TEXT NOT NULL DEFAULT '',
  cancel_requested   INTEGER NOT NULL DEFAULT 0,
  cancel_proof       TEXT NOT NULL DEFAULT '',
  progress_bytes     BIGINT NOT NULL DEFAULT 0,
  progress_base      BIGINT NOT NULL DEFAULT 0,
  handouts           INTEGER NOT NULL DEFAULT 0,
  ended_by_relay     INTEGER NOT NULL DEFAULT 0,
  message_count      BIGINT NOT NULL DEFAULT 0,
  message_bytes      BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX jobs_by_state ON jobs(mesh_id, status, seq);
CREATE INDEX jobs_by_finish ON jobs(status, finished_at);
CREATE TABLE progress(
  job_id    TEXT COLLATE "C" NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  seq       BIGINT NOT NULL,
  chunk     TEXT NOT NULL,
  encrypted INTEGER NOT NULL,
  PRIMARY KEY(job_id, seq)
);
CREATE TABLE job_messages(
  job_id  TEXT COLLATE "C" NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  seq     BIGINT NOT NULL,
  message TEXT NOT NULL,
  PRIMARY KEY(job_id, seq)
);
)sql";

// Step 2: failed joins per peer, shared by the relays on this database so
// that an attacker spread over them gets one count of tries, not one each.
const char* const kJoinFailures = R"sql(
CREATE TABLE join_failures(
  peer         TEXT COLLATE "C" PRIMARY KEY,
  window_start BIGINT NOT NULL,
  failures     INTEGER NOT NULL
);
)sql";

struct schemaStep {
    int version;
    const char* sql;
};
const schemaStep kSteps[] = {{1, kTables}, {2, kJoinFailures}};
constexpr int kSchemaVersion = 2;

// Relays that start at once on a new database take turns at its schema.
constexpr int64_t kSchemaLock = 0x6b6f7276'00000001;

constexpr const char* kOpenedAtKey = "opened_at";

Status migrate(pgConn& c, const std::string& where) {
    if (auto r = c.query("SELECT pg_advisory_xact_lock($1)", {kSchemaLock}); !r) return fail(r.error());
    // Created only when missing, so that a relay whose role may only read
    // and write rows starts on a database its owner brought up to date.
    auto exists = c.query("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!exists) return fail(exists.error());
    int64_t version = 0;
    if (exists->text(0, 0) == "t") {
        auto v = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        if (!v) return fail(v.error());
        version = v->integer(0, 0);
    } else if (auto r = c.exec("CREATE TABLE schema_version(version INTEGER NOT NULL)"); !r) {
        return r;
    }
    if (version > kSchemaVersion)
        return fail("the database at " + where + " was made by a newer korvane-relay (schema " +
                    std::to_string(version) + ", this one knows " + std::to_string(kSchemaVersion) + ")");
    if (version == kSchemaVersion) return {};
    for (const auto& step : kSteps) {
        if (step.version <= version) continue;
        if (auto r = c.exec(step.sql); !r) return r;
    }
    if (auto r = c.exec("DELETE FROM schema_version"); !r) return r;
    if (auto r = c.query("INSERT INTO schema_version(version) VALUES($1)", {kSchemaVersion}); !r)
        return fail(r.error());
    return {};
}

Status putSetting(pgConn& c, const std::string& key, const std::string& value) {
    auto r = c.query(
        "INSERT INTO settings(key, value) VALUES($1, $2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        {key, value});
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

Result<std::unique_ptr<pgStore>> pgStore::open(const std::string& location) {
    // A connection's failure names the server already; libpq's reasons
    // never hold the URL's password.
    auto wrap = [&](const Error& e) { return failWrap("open relay database: %w", e); };
    const std::string where = pgWhere(location);
    auto s = std::unique_ptr<pgStore>(new pgStore(location));
    if (auto r = s->pool_.transact(pgTxn::durable, [&](pgConn& c) { return migrate(c, where); }); !r)
        return wrap(r.error());
    // A durable write at open: a database the relay may not write to, or
    // one that takes no commit, stops the relay now instead of failing
    // every job later.
    const std::string now = std::to_string(Time::now().unixNanos());
    if (auto r = s->pool_.transact(pgTxn::durable, [&](pgConn& c) { return putSetting(c, kOpenedAtKey, now); }); !r)
        return wrap(r.error());
    return s;
}

Result<std::optional<std::string>> pgStore::setting(const std::string& key) {
    return pool_.transactFor<std::optional<std::string>>(
        pgTxn::single, [&](pgConn& c) -> Result<std::optional<std::string>> {
            auto r = c.query("SELECT value FROM settings WHERE key=$1", {key});
            if (!r) return fail(r.error());
            if (r->empty()) return std::optional<std::string>();
            return std::optional<std::string>(r->text(0, 0));
        });
}

Status pgStore::setSetting(const std::string& key, const std::string& value) {
    return pool_.transact(pgTxn::durable, [&](pgConn& c) { return putSetting(c, key, value); });
}

}  // namespace korvane::relay
