/*
 * Connects to PostgreSQL through libpq and builds the error texts. A failed connection is
 * described with pgWhere(), which reduces the location to host, port and database name, leaving
 * out user and password.
 */
#include "relay/store/pg_connect.hpp"

#include <string>

namespace korvane::relay {
namespace {

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::string pgWhere(const std::string& location) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(location.c_str(), &err);
    if (!opts) {
        // The parser's message can quote the string it was given, so it is freed without being
        // shown.
        PQfreemem(err);
        return "an unreadable database URL";
    }
    std::string host, port, db;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (!o->val) continue;
        std::string_view k = o->keyword;
        if (k == "host" || (k == "hostaddr" && host.empty())) host = o->val;
        if (k == "port") port = o->val;
        if (k == "dbname") db = o->val;
    }
    PQconninfoFree(opts);
    // With only host db1 and database relay given, the result is db1:5432/relay.
    if (host.empty()) host = "localhost";
    return host + ":" + (port.empty() ? "5432" : port) + "/" + db;
}

Result<pgConnPtr> pgConnect(const std::string& location) {
    // Earlier keywords are defaults that the URL's own parameters override:
    // a server that does not answer is given up on instead of waited for.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "korvane-relay", location.c_str(), nullptr};
    // The final 1 makes libpq expand dbname as a connection string; with 0 the whole URL would be
    // taken as a database name.
    pgConnPtr conn(PQconnectdbParams(keys, values, 1));
    // Null means only that memory ran out; a refused connection still returns an object, which
    // holds the message.
    if (!conn) return fail("cannot reach the database at " + pgWhere(location) + ": out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return fail("cannot reach the database at " + pgWhere(location) + ": " + trimmed(PQerrorMessage(conn.get())));
    return conn;
}

Error pgError(PGconn* conn, std::string_view what) {
    std::string msg = "postgres: ";
    msg += what;
    msg += ": ";
    msg += conn ? trimmed(PQerrorMessage(conn)) : "no connection";
    return Error(std::move(msg));
}

}  // namespace korvane::relay
