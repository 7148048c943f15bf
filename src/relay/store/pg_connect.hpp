// Opening a libpq connection from a relay's store location, and the texts of
// what went wrong with one. Shared by every PostgreSQL connection the relay
// keeps (the store's pool, the signal bus's listener).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::relay {

struct pgConnClose {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using pgConnPtr = std::unique_ptr<PGconn, pgConnClose>;

// Where a location points, for messages: "host:port/database". Never the
// password or any other part of the URL.
std::string pgWhere(const std::string& location);

// A connection to `location` (a postgres:// or postgresql:// URL). Fails
// with which server could not be reached and libpq's reason.
Result<pgConnPtr> pgConnect(const std::string& location);

// "postgres: <what>: <libpq's message>", its trailing newline cut.
Error pgError(PGconn* conn, std::string_view what);

}  // namespace korvane::relay
