/*
 * Opens the SQLite database, brings its schema up to date and keeps key/value settings in it.
 * Opening first configures the connection, then compares the version stored in the database with
 * the one this code knows and runs the missing schema steps; the store is handed out only when all
 * of that succeeded. The setting methods then share the connection under mu_, which is not
 * recursive, so code already holding it must not call them.
 */
#include "relay/store.hpp"

namespace korvane::relay {
namespace {

// Raise this together with a new step in migrate(): a database that already carries this number
// skips the steps.
constexpr int kSchemaVersion = 3;

// The tables as of schema 1, which a new database also gets before the later steps add their
// columns. Editing this text changes nothing in a database already at version 1 or above, so a new
// column needs a step of its own.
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

}  // namespace

Result<std::unique_ptr<relayStore>> relayStore::open(const std::string& path) {
    auto s = std::unique_ptr<relayStore>(new relayStore());
    if (auto r = s->db_.open(path); !r) return fail(r.error());
    // FULL makes a commit durable on its own: an accepted job or answer
    // survives a power cut, not only a crash of this process. The commits
    // that only record progress relax it (see relaxedSync).
    for (const char* pragma : {"PRAGMA busy_timeout=5000", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                               "PRAGMA foreign_keys=ON"}) {
        // SQLite cannot switch foreign_keys or enter WAL mode inside a transaction, so both are
        // set before migrate() opens one. Foreign key enforcement is a setting of the connection,
        // not of the file; without it, ON DELETE CASCADE would leave a deleted job's progress rows
        // behind.
        if (auto r = s->db_.exec(pragma); !r) return failWrap("open relay database: %w", r.error());
    }
    if (auto r = s->migrate(); !r) return failWrap("open relay database: %w", r.error());
    return s;
}

// The level belongs to the whole connection and SQLite refuses to change it inside a transaction,
// so this object must be made before BEGIN and outlive the COMMIT.
relayStore::relaxedSync::relaxedSync(sqliteDB& db) : db_(db) { (void)db_.exec("PRAGMA synchronous=NORMAL"); }

relayStore::relaxedSync::~relaxedSync() { (void)db_.exec("PRAGMA synchronous=FULL"); }

// Steps run in order from the stored version: 0 (a new file) runs all three, 1 runs the last two,
// and 3 returns before a transaction starts.
Status relayStore::migrate() {
    auto st = db_.prepare("PRAGMA user_version");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    int64_t version = *row ? st->integer(0) : 0;
    if (version > kSchemaVersion)
        return fail("the database was made by a newer korvane-relay (schema " + std::to_string(version) + ")");
    if (version == kSchemaVersion) return {};
    // One transaction covers the steps and the version number. ADD COLUMN fails on a column that
    // exists, so steps kept without their new version would make the next open fail.
    writeTxn tx(db_);
    if (auto r = tx.begin(); !r) return r;
    if (version < 1) {
        if (auto r = db_.exec(kSchema); !r) return r;
    }
    if (version < 2) {
        if (auto r = db_.exec(kProgressSchema); !r) return r;
    }
    if (version < 3) {
        if (auto r = db_.exec(kSessionSchema); !r) return r;
    }
    if (auto r = db_.exec("PRAGMA user_version=" + std::to_string(kSchemaVersion)); !r) return r;
    return tx.commit();
}

Result<std::optional<std::string>> relayStore::setting(const std::string& key) {
    std::lock_guard lk(mu_);
    auto st = db_.prepare("SELECT value FROM settings WHERE key=?");
    if (!st) return fail(st.error());
    st->bind(1, key);
    auto row = st->step();
    if (!row) return fail(row.error());
    // No row gives an empty optional, which callers can tell apart from a stored empty text.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(st->text(0));
}

Status relayStore::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard lk(mu_);
    auto st = db_.prepare("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!st) return fail(st.error());
    st->bind(1, key).bind(2, value);
    return st->run();
}

}  // namespace korvane::relay
