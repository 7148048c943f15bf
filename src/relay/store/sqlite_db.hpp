// A thin, error-as-value layer over one SQLite connection: prepared
// statements that bind by position and read columns by index. A connection
// keeps the statements it has prepared and hands them out again: the relay
// runs the same few statements thousands of times a second, and parsing them
// anew cost it more than running them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace korvane::relay {

class sqliteStmt {
public:
    sqliteStmt() = default;
    // With `lent`, the statement belongs to its connection's cache: it is
    // reset and handed back at the end instead of finalized.
    sqliteStmt(sqlite3* db, sqlite3_stmt* st, bool* lent = nullptr) : db_(db), st_(st), lent_(lent) {}
    ~sqliteStmt();
    sqliteStmt(sqliteStmt&& o) noexcept : db_(o.db_), st_(o.st_), lent_(o.lent_), bindErr_(o.bindErr_) {
        o.st_ = nullptr;
    }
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
    void release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    bool* lent_ = nullptr;  // the cache's mark that this statement is out
    int bindErr_ = SQLITE_OK;
};

class sqliteDB {
public:
    sqliteDB() = default;
    ~sqliteDB();
    sqliteDB(const sqliteDB&) = delete;
    sqliteDB& operator=(const sqliteDB&) = delete;
    sqliteDB(sqliteDB&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }
    sqliteDB& operator=(sqliteDB&& o) noexcept;

    // Opens (creating when missing) the file at `path`.
    Status open(const std::string& path);
    void close();

    // Runs `sql`, which may hold several statements.
    Status exec(const std::string& sql);
    // A statement of `sql`, from the cache when it is there and not in use.
    Result<sqliteStmt> prepare(std::string_view sql);
    // The first column of the first row of `sql` with `key` bound to its one
    // parameter, as bytes; nothing when there is no row.
    Result<std::optional<std::string>> valueOf(std::string_view sql, const std::string& key);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const;
    // True while a transaction is open (BEGIN without its COMMIT or ROLLBACK).
    bool inTransaction() const;

    // The most statements one connection keeps prepared; the relay's SQL is
    // a fixed set far smaller than this.
    static constexpr size_t maxCached = 128;

private:
    struct cached {
        sqlite3_stmt* st = nullptr;
        bool lent = false;
    };
    struct textHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using statementCache = std::unordered_map<std::string, cached, textHash, std::equal_to<>>;

    sqlite3* db_ = nullptr;
    // Entries never move once made (a node-based map), so a statement lent
    // out can point at its entry's mark.
    std::unique_ptr<statementCache> cache_;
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
