// The systemd unit that runs korvane-relay as a service: its own dynamic
// user, its data in a state folder, and the rest of the system read-only.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::relay {

inline constexpr const char* kServiceName = "korvane-relay";
inline constexpr const char* kServiceDataDir = "/var/lib/korvane-relay";

struct serviceUnitOptions {
    std::string program;  // absolute path of korvane-relay
    std::string dataDir = kServiceDataDir;
    std::string addr;       // empty: serve's default
    std::string publicURL;  // empty: the one remembered in the data folder
};

// The unit's text. The data folder must be a folder directly under /var/lib,
// which systemd creates and hands to the service's user (StateDirectory).
Result<std::string> serviceUnitText(const serviceUnitOptions& o);

// The operator command `args` run as the service's user on its data, for
// printing: files it makes then belong to the service.
std::string asServiceUser(const serviceUnitOptions& o, const std::vector<std::string>& args);

}  // namespace korvane::relay
