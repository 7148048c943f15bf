/*
 * Wraps one SQLite connection, its prepared statements and its transactions so that failures come
 * back as values. Callers prepare a statement, chain its binds, step it and read columns before
 * stepping again; when the statement object ends, it goes back to the connection's cache or is
 * finalized. The cache entry's lent mark, shared by the two classes, keeps one prepared statement
 * from having two users at once. A transaction object issues its own BEGIN and COMMIT through the
 * same connection.
 */
#include "relay/store/sqlite_db.hpp"

namespace korvane::relay {

Error sqliteError(sqlite3* db, std::string_view what) {
    std::string msg = "sqlite: ";
    msg += what;
    msg += ": ";
    msg += db ? sqlite3_errmsg(db) : "out of memory";
    return Error(std::move(msg));
}

sqliteStmt::~sqliteStmt() { release(); }

void sqliteStmt::release() {
    if (!st_) return;
    if (lent_) {
        // Reset ends any read the statement holds; the next user binds afresh.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        *lent_ = false;
    } else {
        sqlite3_finalize(st_);
    }
    st_ = nullptr;
}

sqliteStmt& sqliteStmt::operator=(sqliteStmt&& o) noexcept {
    if (this != &o) {
        // What this object held goes back first, or its cache entry would stay marked as lent. The
        // source keeps its old mark pointer, but with a null statement its release does nothing.
        release();
        db_ = o.db_;
        st_ = o.st_;
        lent_ = o.lent_;
        bindErr_ = o.bindErr_;
        o.st_ = nullptr;
    }
    return *this;
}

sqliteStmt& sqliteStmt::bind(int pos, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the caller's text may end before step. A
    // failed bind is only noted here, which lets binds be chained; step reports it.
    int rc = sqlite3_bind_text64(st_, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) bindErr_ = rc;
    return *this;
}

sqliteStmt& sqliteStmt::bind(int pos, int64_t v) {
    int rc = sqlite3_bind_int64(st_, pos, v);
    if (rc != SQLITE_OK) bindErr_ = rc;
    return *this;
}

sqliteStmt& sqliteStmt::bind(int pos, double v) {
    int rc = sqlite3_bind_double(st_, pos, v);
    if (rc != SQLITE_OK) bindErr_ = rc;
    return *this;
}

sqliteStmt& sqliteStmt::bindBlob(int pos, std::string_view bytes) {
    int rc = sqlite3_bind_blob64(st_, pos, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) bindErr_ = rc;
    return *this;
}

Result<bool> sqliteStmt::step() {
    // A noted bind error stops the statement before it runs at all, rather than running it with a
    // parameter left NULL. When several binds failed, the last one is reported.
    if (bindErr_ != SQLITE_OK) return fail(std::string("sqlite: bind: ") + sqlite3_errstr(bindErr_));
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqliteError(db_, "step"));
}

Status sqliteStmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) return {};
    }
}

std::string sqliteStmt::text(int col) const {
    // The text must be fetched before its byte count, because fetching may convert the value and
    // change its length. NULL reads as an empty string, and the count keeps zero bytes inside the
    // text.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    if (!p) return {};
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

int64_t sqliteStmt::integer(int col) const { return sqlite3_column_int64(st_, col); }

double sqliteStmt::real(int col) const { return sqlite3_column_double(st_, col); }

std::string sqliteStmt::blob(int col) const {
    auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
    if (!p) return {};
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

sqliteDB::~sqliteDB() { close(); }

sqliteDB& sqliteDB::operator=(sqliteDB&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        cache_ = std::move(o.cache_);
        o.db_ = nullptr;
    }
    return *this;
}

Status sqliteDB::open(const std::string& path) {
    // SQLite counts every allocation under one process-wide lock unless told
    // not to before its first use; the relay reads none of those counts.
    static const int unCounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)unCounted;
    close();
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it holds the message,
        // so the text is read before close.
        Error e = sqliteError(db_, "open " + path);
        close();
        return fail(std::move(e));
    }
    sqlite3_extended_result_codes(db_, 1);
    return {};
}

void sqliteDB::close() {
    // Every statement is back by now: none outlives its connection.
    if (cache_) {
        for (auto& [_, c] : *cache_) sqlite3_finalize(c.st);
        cache_.reset();
    }
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Status sqliteDB::exec(const std::string& sql) {
    // The statements of a transaction (BEGIN, SAVEPOINT, COMMIT) run for
    // every write: one statement comes from the cache like any other.
    if (sql.find(';') == std::string::npos) {
        auto st = prepare(sql);
        if (!st) return fail(st.error());
        return st->run();
    }
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = "sqlite: exec: ";
        msg += err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return fail(std::move(msg));
    }
    return {};
}

Result<sqliteStmt> sqliteDB::prepare(std::string_view sql) {
    if (!cache_) cache_ = std::make_unique<statementCache>();
    auto it = cache_->find(sql);
    // For example, a first request for some SQL makes an entry and lends it; a second one while
    // that is out finds lent set, so keep is false and it gets a private copy. New SQL arriving
    // with the cache full is treated the same way.
    if (it != cache_->end() && !it->second.lent) {
        it->second.lent = true;
        return sqliteStmt(db_, it->second.st, &it->second.lent);
    }
    // One in use already (a statement run inside another's loop) gets a
    // copy of its own, finalized after use.
    const bool keep = it == cache_->end() && cache_->size() < maxCached;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                                &st, nullptr);
    if (rc != SQLITE_OK) return fail(sqliteError(db_, "prepare"));
    if (!keep) return sqliteStmt(db_, st);
    auto& entry = (*cache_)[std::string(sql)];
    entry.st = st;
    entry.lent = true;
    return sqliteStmt(db_, st, &entry.lent);
}

Result<std::optional<std::string>> sqliteDB::valueOf(std::string_view sql, const std::string& key) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, key);
    auto row = st->step();
    if (!row) return fail(row.error());
    // No row gives an empty optional, while a row whose column is NULL gives an empty string.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(st->blob(0));
}

int64_t sqliteDB::changes() const { return sqlite3_changes64(db_); }

bool sqliteDB::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

sqliteTxn::~sqliteTxn() {
    if (open_) (void)db_.exec("ROLLBACK");
}

Status sqliteTxn::begin() {
    // BEGIN IMMEDIATE takes the write lock now, so contention shows up here and not at a later
    // statement. A plain BEGIN takes nothing yet: the moment a read transaction sees is fixed by
    // its first read.
    if (auto r = db_.exec(mode_ == mode::read ? "BEGIN" : "BEGIN IMMEDIATE"); !r) return r;
    open_ = true;
    return {};
}

Status sqliteTxn::commit() {
    // When COMMIT fails, open_ stays true and the destructor rolls back.
    if (auto r = db_.exec("COMMIT"); !r) return r;
    open_ = false;
    return {};
}

}  // namespace korvane::relay
