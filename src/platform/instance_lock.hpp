// One process per configuration: two would each save their own copy over the
// other's (trusted clients, identities, the nonces of jobs already run).
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

namespace korvane::platform {

// An exclusive lock on a lock file, held until the object goes (or the
// process ends, when the system lets it go by itself).
class instanceLock {
public:
    virtual ~instanceLock() = default;
};

// Takes the lock on `path`, creating the file (owner-only) when needed; fails
// at once, without waiting, when another process holds it.
Result<std::unique_ptr<instanceLock>> lockInstance(const std::string& path);

}  // namespace korvane::platform
