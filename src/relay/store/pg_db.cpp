/*
 * Runs SQL over pooled libpq connections and repeats transactions that ended before they could
 * commit. transact borrows a connection through acquire, opens the transaction, lets the body call
 * query, commits or rolls back, and hands the connection to giveBack. A failed statement leaves
 * its SQLSTATE in lastState_, from which transact decides on another run, so it must be read
 * before the next statement replaces it. mu_ guards idle_ and open_, while a borrowed connection
 * is used without that lock.
 */
#include "relay/store/pg_db.hpp"

#include <charconv>
#include <cstdlib>

namespace korvane::relay {
namespace {

// SQLSTATEs after which a transaction may simply be run again.
bool worthRepeating(const std::string& state) {
    return state == "40001" /* serialization_failure */ || state == "40P01" /* deadlock_detected */;
}

const char* beginOf(pgTxn kind) {
    switch (kind) {
    case pgTxn::durable: return "BEGIN";
    // SET LOCAL ends with the transaction, so the connection goes back to the pool with its own
    // setting.
    case pgTxn::relaxed: return "BEGIN; SET LOCAL synchronous_commit = off";
    case pgTxn::snapshot: return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
    case pgTxn::single: return "";
    }
    return "BEGIN";
}

}  // namespace

pgParam::pgParam(double v) {
    char buf[32];
    // to_chars gives the shortest text that reads back as the same double: 0.1 is sent as "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    value.assign(buf, ec == std::errc() ? end : buf);
}

std::string pgRows::text(int row, int col) const {
    const PGresult* r = res_.get();
    return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

int64_t pgRows::integer(int row, int col) const {
    const char* v = PQgetvalue(res_.get(), row, col);
    // libpq gives a NULL column as an empty string, which strtoll turns into 0, so a caller cannot
    // tell NULL from zero.
    return v ? std::strtoll(v, nullptr, 10) : 0;
}

double pgRows::real(int row, int col) const {
    const char* v = PQgetvalue(res_.get(), row, col);
    return v ? std::strtod(v, nullptr) : 0;
}

std::string pgRows::bytes(int row, int col) const {
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(res_.get(), row, col)), &n);
    if (!raw) return {};
    std::string out(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
    return out;
}

int64_t pgRows::affected() const {
    const char* n = PQcmdTuples(res_.get());
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

Error pgConn::failure(PGresult* r, std::string_view what) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // A failure libpq reports itself, such as a lost connection, carries no SQLSTATE; transact
    // then goes by broken() instead.
    lastState_ = state ? state : "";
    std::string msg = r && PQresultErrorMessage(r)[0] ? PQresultErrorMessage(r) : PQerrorMessage(conn_.get());
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return Error("postgres: " + std::string(what) + ": " + msg);
}

Result<pgRows> pgConn::query(std::string_view sql, const std::vector<pgParam>& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        // Entries are only added, so the map's size is an unused name: k0, then k1. PostgreSQL
        // keeps prepared statements through a ROLLBACK, so the map still holds after a failed
        // transaction.
        std::string name = "k" + std::to_string(prepared_.size());
        std::unique_ptr<PGresult, pgResultFree> made(
            PQprepare(conn_.get(), name.c_str(), std::string(sql).c_str(), 0, nullptr));
        if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) return fail(failure(made.get(), "prepare"));
        it = prepared_.emplace(std::string(sql), std::move(name)).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
        // libpq reads a text parameter up to its first NUL: refused here
        // rather than kept cut short (PostgreSQL's text holds no NUL).
        if (!p.binary && p.value.find('\0') != std::string::npos) {
            // Otherwise transact could take a state left by an earlier statement for the reason of
            // this refusal.
            lastState_.clear();
            return fail(Error("postgres: a text holds a NUL character, which the database cannot keep"));
        }
        values.push_back(p.value.data());
        lengths.push_back(static_cast<int>(p.value.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    // The last 0 asks for results as text, the form integer, real and bytes parse.
    PGresult* r = PQexecPrepared(conn_.get(), it->second.c_str(), static_cast<int>(params.size()), values.data(),
                                 lengths.data(), formats.data(), 0);
    auto status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        // failure reads r, so it has to run before PQclear.
        Error e = failure(r, "query");
        PQclear(r);
        return fail(std::move(e));
    }
    lastState_.clear();
    return pgRows(r);
}

Status pgConn::exec(const std::string& sql) {
    std::unique_ptr<PGresult, pgResultFree> r(PQexec(conn_.get(), sql.c_str()));
    auto status = PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return fail(failure(r.get(), "exec"));
    lastState_.clear();
    return {};
}

Result<std::unique_ptr<pgConn>> pgPool::acquire() {
    {
        std::unique_lock lk(mu_);
        freed_.wait(lk, [&] { return !idle_.empty() || open_ < max_; });
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
        // The slot is counted before the lock is dropped, so other callers cannot pass max_ while
        // this one connects. A failed connect gives the slot back and wakes a waiter.
        ++open_;
    }
    auto conn = pgConnect(location_);
    if (!conn) {
        std::lock_guard lk(mu_);
        --open_;
        freed_.notify_one();
        return fail(conn.error());
    }
    return std::make_unique<pgConn>(std::move(*conn));
}

void pgPool::giveBack(std::unique_ptr<pgConn> c) {
    std::lock_guard lk(mu_);
    if (c->broken()) {
        // Dropping a broken connection frees its slot, so the waiter woken below may open a new
        // one.
        --open_;
    } else {
        idle_.push_back(std::move(c));
    }
    freed_.notify_one();
}

void pgPool::discardIdle() {
    // Declared outside the locked block, so the connections are closed after mu_ is released.
    std::vector<std::unique_ptr<pgConn>> gone;
    {
        std::lock_guard lk(mu_);
        gone.swap(idle_);
        open_ -= gone.size();
        freed_.notify_all();
    }
}

Status pgPool::transact(pgTxn kind, const std::function<Status(pgConn&)>& body) {
    Error last;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        auto conn = acquire();
        if (!conn) return fail(conn.error());
        pgConn& c = **conn;
        const bool inTxn = kind != pgTxn::single;
        bool committed = false;
        Status s = inTxn ? c.exec(beginOf(kind)) : Status{};
        if (s) {
            s = body(c);
            if (s) {
                if (inTxn) s = c.exec("COMMIT");
                committed = inTxn;  // or unknown: a failed COMMIT is never repeated
            } else if (inTxn && !c.broken()) {
                // Keeps the failure's SQLSTATE: ROLLBACK would clear it.
                std::string state = c.lastState();
                (void)c.exec("ROLLBACK");
                if (worthRepeating(state)) {
                    last = s.error();
                    giveBack(std::move(*conn));
                    continue;
                }
            }
        }
        // Read before giveBack, which may close the connection or let another thread take it; c
        // must not be used after that.
        const bool lost = c.broken();
        giveBack(std::move(*conn));
        if (s) return {};
        // An error on a live connection goes to the caller at once, unless its SQLSTATE already
        // led to another run above.
        if (!lost || committed) return fail(s.error());
        // The server went away (a restart, a failover): its other connections
        // in the pool went with it. Nothing of this run was committed.
        discardIdle();
        last = s.error();
    }
    return fail(last);
}

}  // namespace korvane::relay
