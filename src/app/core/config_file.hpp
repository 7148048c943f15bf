// The configuration file as korvane starts with it: refused when it is not
// the user's alone, set aside when it cannot be read whole, and held by one
// process at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/config.hpp"
#include "base/result.hpp"
#include "platform/instance_lock.hpp"

namespace korvane {

struct startConfig {
    appConfig cfg;
    std::vector<std::string> notes;  // for the activity log
    // Keeps a second korvane off this configuration (a file `<path>.lock`
    // beside it) for as long as it lives.
    std::unique_ptr<platform::instanceLock> lock;
};

// Opens the configuration at `path`; a missing file is an empty one. A file
// or folder that another user owns or can write is refused, and so is a
// configuration another korvane has open. A file that
// cannot be read whole is renamed to `<path>.broken-<unix seconds>`, never
// written over, and what could be read of it takes its place; when the trust
// settings were not among that, the home PC refuses unsigned jobs until the
// user decides (trustSettings::Unread says why).
Result<startConfig> openConfigFile(const std::string& path);

}  // namespace korvane
