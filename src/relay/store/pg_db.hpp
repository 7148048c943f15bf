// A thin, error-as-value layer over libpq: a connection that prepares each
// statement once and keeps it, a bounded pool of them, and transactions that
// are run again when PostgreSQL ends one that could not have committed (a
// serialization failure, a deadlock, a connection lost before the commit).
// A connection that breaks is replaced by a new one on its next use, so a
// restart of the server costs the requests in flight, not the relay.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "relay/store/pg_connect.hpp"

namespace korvane::relay {

// A statement's parameter, sent as text, or as raw bytes for a bytea column.
struct pgParam {
    std::string value;
    bool binary = false;

    pgParam(std::string_view s) : value(s) {}
    pgParam(const char* s) : value(s) {}
    pgParam(const std::string& s) : value(s) {}
    pgParam(long v) : value(std::to_string(v)) {}
    pgParam(long long v) : value(std::to_string(v)) {}
    pgParam(int v) : value(std::to_string(v)) {}
    pgParam(bool v) : value(v ? "1" : "0") {}
    pgParam(double v);
    static pgParam bytes(std::string_view b) {
        pgParam p(b);
        p.binary = true;
        return p;
    }
};

struct pgResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};

// The rows of a statement, read as text and converted by column.
class pgRows {
public:
    explicit pgRows(PGresult* r) : res_(r) {}
    int size() const { return PQntuples(res_.get()); }
    bool empty() const { return size() == 0; }
    std::string text(int row, int col) const;
    int64_t integer(int row, int col) const;
    double real(int row, int col) const;
    bool flag(int row, int col) const { return integer(row, col) != 0; }
    // A bytea column's bytes.
    std::string bytes(int row, int col) const;
    // Rows an INSERT, UPDATE or DELETE changed.
    int64_t affected() const;

private:
    std::unique_ptr<PGresult, pgResultFree> res_;
};

// One row of `rows`, read by column like a SQLite statement's.
struct pgRow {
    const pgRows& rows;
    int row;
    std::string text(int col) const { return rows.text(row, col); }
    int64_t integer(int col) const { return rows.integer(row, col); }
    double real(int col) const { return rows.real(row, col); }
    std::string blob(int col) const { return rows.bytes(row, col); }
};

class pgConn {
public:
    explicit pgConn(pgConnPtr c) : conn_(std::move(c)) {}

    // Runs `sql` (one statement, $1… for its parameters), prepared on its
    // first use on this connection.
    Result<pgRows> query(std::string_view sql, const std::vector<pgParam>& params = {});
    // Runs `sql` as it is; it may hold several statements and no parameters.
    Status exec(const std::string& sql);

    // Whether the connection is gone (the server restarted, the network cut).
    bool broken() const { return PQstatus(conn_.get()) != CONNECTION_OK; }
    // The SQLSTATE of the last statement that failed here ("" for none).
    const std::string& lastState() const { return lastState_; }

private:
    struct textHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    Error failure(PGresult* r, std::string_view what);

    pgConnPtr conn_;
    std::unordered_map<std::string, std::string, textHash, std::equal_to<>> prepared_;  // SQL → name
    std::string lastState_;
};

// How a transaction commits: with the server's setting, without waiting for
// the WAL flush (a write whose loss costs nothing), as a read-only snapshot
// whose statements all see one moment, or not at all: a read of one
// statement, which is a transaction of its own and needs no BEGIN.
enum class pgTxn { durable, relaxed, snapshot, single };

class pgPool {
public:
    pgPool(std::string location, size_t maxConnections) : location_(std::move(location)), max_(maxConnections) {}

    // Runs `body` in one transaction of kind `kind` on a connection of the
    // pool. A run that PostgreSQL ended before its commit (a serialization
    // failure, a deadlock, a lost connection) is run again, a few times at
    // most, so `body` must be safe to repeat.
    Status transact(pgTxn kind, const std::function<Status(pgConn&)>& body);
    template <class T, class F>
    Result<T> transactFor(pgTxn kind, F&& body) {
        std::optional<Result<T>> out;
        auto s = transact(kind, [&](pgConn& c) -> Status {
            out.emplace(body(c));
            if (!*out) return fail(out->error());
            return {};
        });
        if (!s) return fail(s.error());
        return std::move(*out);
    }

    const std::string& location() const { return location_; }

    static constexpr int maxAttempts = 5;

private:
    Result<std::unique_ptr<pgConn>> acquire();
    void giveBack(std::unique_ptr<pgConn> c);
    void discardIdle();

    const std::string location_;
    const size_t max_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<pgConn>> idle_;
    size_t open_ = 0;  // connections made and not yet closed, idle or in use
};

}  // namespace korvane::relay
