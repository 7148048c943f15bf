/*
 * Tells a PostgreSQL URL from a file path by its lower-case scheme prefix alone.
 */
#include "relay/store/store_location.hpp"

namespace korvane::relay {

bool isPostgresLocation(std::string_view location) {
    return location.starts_with("postgres://") || location.starts_with("postgresql://");
}

}  // namespace korvane::relay
