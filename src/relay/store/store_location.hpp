// Where `serve --store` keeps the relay's data: a SQLite file path, or a
// PostgreSQL connection URL (postgres://… or postgresql://…) that several
// relay processes share.
#pragma once

#include <string_view>

namespace korvane::relay {

bool isPostgresLocation(std::string_view location);

}  // namespace korvane::relay
