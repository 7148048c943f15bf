#include "relay/store/sqlite_store.hpp"

#include "base/timefmt.hpp"

namespace korvane::relay {
namespace {

constexpr int kSchemaVersion = 8;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS meshes(
  id           TEXT PRIMARY KEY,
  pairing_hash BLOB NOT NULL,
  created_at   INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices(
  id         TEXT PRIMARY KEY,
  mesh_id    TEXT NOT NULL REFERENCES meshes(id),
  name       TEXT NOT NULL,
  role       TEXT NOT NULL,
  platform   TEXT NOT NULL,
  public_key TEXT NOT NULL,
  token_hash BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen  INTEGER NOT NULL,
  revoked_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS devices_by_mesh ON devices(mesh_id, revoked_at);
CREATE TABLE IF NOT EXISTS jobs(
  seq                INTEGER PRIMARY KEY AUTOINCREMENT,
  id                 TEXT NOT NULL UNIQUE,
  mesh_id            TEXT NOT NULL REFERENCES meshes(id),
  from_device_id     TEXT NOT NULL,
  from_public_key    TEXT NOT NULL,
  target_device_id   TEXT NOT NULL,
  assigned_device_id TEXT NOT NULL DEFAULT '',
  prompt             TEXT NOT NULL,
  backend            TEXT NOT NULL,
  cwd                TEXT NOT NULL,
  prompt_encrypted   INTEGER NOT NULL,
  status             TEXT NOT NULL,
  output             TEXT NOT NULL DEFAULT '',
  output_encrypted   INTEGER NOT NULL DEFAULT 0,
  error              TEXT NOT NULL DEFAULT '',
  input_tokens       INTEGER NOT NULL DEFAULT 0,
  output_tokens      INTEGER NOT NULL DEFAULT 0,
  tokens_estimated   INTEGER NOT NULL DEFAULT 0,
  cost_usd           REAL NOT NULL DEFAULT 0,
  created_at         INTEGER NOT NULL,
  started_at         INTEGER NOT NULL DEFAULT 0,
  finished_at        INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS jobs_by_state ON jobs(mesh_id, status, seq);
CREATE INDEX IF NOT EXISTS jobs_by_finish ON jobs(status, finished_at);
)sql";

// Schema 2: live progress and cancel. Chunks go with their job.
const char* const kProgressSchema = R"sql(
ALTER TABLE devices ADD COLUMN features TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN cancel_requested INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN progress_bytes INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS progress(
  job_id    TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  seq       INTEGER NOT NULL,
  chunk     TEXT NOT NULL,
  encrypted INTEGER NOT NULL,
  PRIMARY KEY(job_id, seq)
) WITHOUT ROWID;
)sql";

// Schema 3: conversations. The agent session a job continues, and the one
// its answer ran in.
const char* const kSessionSchema = R"sql(
ALTER TABLE jobs ADD COLUMN session TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN answer_session TEXT NOT NULL DEFAULT '';
)sql";

// Schema 4: leases. `handouts` counts the hand-outs not given back, so that a
// job whose lease runs out is queued again once and not forever;
// `progress_base` is the last chunk number of the runs before, which the
// chunks of the next run follow.
const char* const kLeaseSchema = R"sql(
ALTER TABLE jobs ADD COLUMN handouts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN progress_base INTEGER NOT NULL DEFAULT 0;
UPDATE jobs SET handouts=1 WHERE status='running';
)sql";

// Schema 5: presence. When an agent last polled (at a poll's start and its
// end); 0 for one that never has. Agents from before count as having polled
// when they were last seen.
const char* const kPresenceSchema = R"sql(
ALTER TABLE devices ADD COLUMN last_poll INTEGER NOT NULL DEFAULT 0;
UPDATE devices SET last_poll=last_seen WHERE role='agent';
)sql";

// Schema 6: signed cancel. What the client sent with its cancel, handed on
// to the job's agent as it came.
const char* const kCancelProofSchema = R"sql(
ALTER TABLE jobs ADD COLUMN cancel_proof TEXT NOT NULL DEFAULT '';
)sql";

// Schema 7: roles. The hash of the owner's agent code, which alone lets a
// device join as the mesh's agent (empty for a mesh made before it: no new
// agent joins there until the operator issues one); and whether the relay
// ended a job itself, for the client to say so.
const char* const kRolesSchema = R"sql(
ALTER TABLE meshes ADD COLUMN agent_hash BLOB NOT NULL DEFAULT x'';
ALTER TABLE jobs ADD COLUMN ended_by_relay INTEGER NOT NULL DEFAULT 0;
)sql";

// Schema 8: client messages. What a job's submitter hands the agent running
// it, kept and deleted with the job; the job counts them for their bounds.
// From here on `started_at` is where the running job's lease began: its
// hand-out or its agent's last progress post.
const char* const kMessagesSchema = R"sql(
CREATE TABLE IF NOT EXISTS job_messages(
  job_id  TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  seq     INTEGER NOT NULL,
  message TEXT NOT NULL,
  PRIMARY KEY(job_id, seq)
) WITHOUT ROWID;
ALTER TABLE jobs ADD COLUMN message_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN message_bytes INTEGER NOT NULL DEFAULT 0;
)sql";

// The settings row that the write at open touches.
constexpr const char* kOpenedAtKey = "opened_at";

Status migrate(sqliteDB& db) {
    auto st = db.prepare("PRAGMA user_version");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    int64_t version = *row ? st->integer(0) : 0;
    if (version > kSchemaVersion)
        return fail("the database was made by a newer korvane-relay (schema " + std::to_string(version) + ")");
    if (version == kSchemaVersion) return {};
    sqliteTxn tx(db);
    if (auto r = tx.begin(); !r) return r;
    if (version < 1) {
        if (auto r = db.exec(kSchema); !r) return r;
    }
    if (version < 2) {
        if (auto r = db.exec(kProgressSchema); !r) return r;
    }
    if (version < 3) {
        if (auto r = db.exec(kSessionSchema); !r) return r;
    }
    if (version < 4) {
        if (auto r = db.exec(kLeaseSchema); !r) return r;
    }
    if (version < 5) {
        if (auto r = db.exec(kPresenceSchema); !r) return r;
    }
    if (version < 6) {
        if (auto r = db.exec(kCancelProofSchema); !r) return r;
    }
    if (version < 7) {
        if (auto r = db.exec(kRolesSchema); !r) return r;
    }
    if (version < 8) {
        if (auto r = db.exec(kMessagesSchema); !r) return r;
    }
    if (auto r = db.exec("PRAGMA user_version=" + std::to_string(kSchemaVersion)); !r) return r;
    return tx.commit();
}

Status putSetting(sqliteDB& db, const std::string& key, const std::string& value) {
    auto st = db.prepare(
        "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!st) return fail(st.error());
    st->bind(1, key).bind(2, value);
    return st->run();
}

// A durable write at open: a database, journal or disk that cannot take one
// stops the relay now instead of failing every job later.
Status provenWritable(sqliteDB& db, int64_t now) {
    sqliteTxn tx(db);
    if (auto r = tx.begin(); !r) return r;
    if (auto r = putSetting(db, kOpenedAtKey, std::to_string(now)); !r) return r;
    return tx.commit();
}

}  // namespace

Result<std::unique_ptr<sqliteStore>> sqliteStore::open(const std::string& path) {
    auto wrap = [&](const Error& e) { return failWrap("open relay database " + path + ": %w", e); };
    sqliteDB db;
    if (auto r = db.open(path); !r) return wrap(r.error());
    // FULL makes a commit durable on its own: an accepted job or answer
    // survives a power cut, not only a crash of this process. The writer
    // relaxes it for batches that hold only writes that may be lost.
    for (const char* pragma :
         {"PRAGMA busy_timeout=5000", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        if (auto r = db.exec(pragma); !r) return wrap(r.error());
    }
    if (auto r = migrate(db); !r) return wrap(r.error());
    if (auto r = provenWritable(db, Time::now().unixNanos()); !r) return wrap(r.error());
    auto s = std::unique_ptr<sqliteStore>(new sqliteStore(path));
    s->writer_ = std::make_unique<groupCommit>(std::move(db));
    return s;
}

Result<std::optional<std::string>> sqliteStore::setting(const std::string& key) {
    return read<std::optional<std::string>>(
        [&](sqliteDB& db) { return db.valueOf("SELECT value FROM settings WHERE key=?", key); });
}

Status sqliteStore::setSetting(const std::string& key, const std::string& value) {
    return write(durability::durable, [&](sqliteDB& db) { return putSetting(db, key, value); });
}

}  // namespace korvane::relay
