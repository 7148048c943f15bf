// A thin, error-as-value layer over one SQLite connection: prepared
// statements that bind by position and read columns by index.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::relay {

class sqliteStmt {
public:
    sqliteStmt() = default;
    sqliteStmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    ~sqliteStmt();
    sqliteStmt(sqliteStmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
    sqliteStmt& operator=(sqliteStmt&& o) noexcept;
    sqliteStmt(const sqliteStmt&) = delete;
    sqliteStmt& operator=(const sqliteStmt&) = delete;

    // Positions start at 1, as in SQLite.
    sqliteStmt& bind(int pos, std::string_view text);
    sqliteStmt& bind(int pos, const char* text) { return bind(pos, std::string_view(text)); }
    sqliteStmt& bind(int pos, const std::string& text) { return bind(pos, std::string_view(text)); }
    sqliteStmt& bind(int pos, int64_t v);
    sqliteStmt& bind(int pos, int v) { return bind(pos, static_cast<int64_t>(v)); }
    sqliteStmt& bind(int pos, bool v) { return bind(pos, static_cast<int64_t>(v ? 1 : 0)); }
    sqliteStmt& bind(int pos, double v);
    sqliteStmt& bindBlob(int pos, std::string_view bytes);

    // True when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Runs a statement that returns no rows (or whose rows are not needed).
    Status run();

    std::string text(int col) const;
    int64_t integer(int col) const;
    double real(int col) const;
    std::string blob(int col) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    int bindErr_ = SQLITE_OK;
};

class sqliteDB {
public:
    sqliteDB() = default;
    ~sqliteDB();
    sqliteDB(const sqliteDB&) = delete;
    sqliteDB& operator=(const sqliteDB&) = delete;
    sqliteDB(sqliteDB&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    sqliteDB& operator=(sqliteDB&& o) noexcept;

    // Opens (creating when missing) the file at `path`.
    Status open(const std::string& path);
    void close();

    Status exec(const std::string& sql);
    Result<sqliteStmt> prepare(std::string_view sql);
    // The first column of the first row of `sql` with `key` bound to its one
    // parameter, as bytes; nothing when there is no row.
    Result<std::optional<std::string>> valueOf(std::string_view sql, const std::string& key);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const;
    // True while a transaction is open (BEGIN without its COMMIT or ROLLBACK).
    bool inTransaction() const;

private:
    sqlite3* db_ = nullptr;
};

// Error text of a failed SQLite call: "sqlite: <what>: <message>".
Error sqliteError(sqlite3* db, std::string_view what);

// Holds a transaction and rolls it back unless committed: a write
// transaction (BEGIN IMMEDIATE), or a read transaction whose statements all
// see the database at one moment.
class sqliteTxn {
public:
    enum class mode { write, read };
    explicit sqliteTxn(sqliteDB& db, mode m = mode::write) : db_(db), mode_(m) {}
    ~sqliteTxn();
    Status begin();
    Status commit();

private:
    sqliteDB& db_;
    mode mode_;
    bool open_ = false;
};

}  // namespace korvane::relay
