// `korvane-relay serve`: the HTTPS server over the store, with the expiry
// sweep beside it, until SIGTERM or SIGINT ends it cleanly.
#pragma once

#include <cstdio>
#include <string>

#include "relay/api/relay_api.hpp"
#include "relay/api/duration.hpp"

namespace korvane::relay {

struct serveOptions {
    std::string addr = "0.0.0.0:8788";
    std::string dataDir;
    std::string storeLocation;  // "" for the SQLite file in dataDir
    std::string publicURL;      // "" for the stored or default one
    std::string certPath;       // both "" for the kept self-signed certificate
    std::string keyPath;
    apiLimits limits;
    duration retention = std::chrono::hours(24 * 7);
    duration sweepInterval = std::chrono::minutes(1);
    int64_t ioThreads = 0;  // 0: by the machine (defaultIOThreads)
    int64_t perAddress = 256;
    bool webClient = true;
    // A TCP balancer in front sends each client's address in a PROXY header.
    bool proxyProtocol = false;
};

// The I/O threads for a machine with `cores` cores (see server_limits.hpp).
int defaultIOThreads(unsigned cores);

// Serves until a termination signal arrives; the return value is the exit
// status. Start-up lines go to `out`, the structured log to standard error.
// Blocks SIGTERM and SIGINT in the calling thread (and the threads it
// starts) and waits for them there.
int runServe(const serveOptions& opts, std::FILE* out);

// "host:port" (an IPv6 host in brackets) split in two; port 1..65535.
Result<std::pair<std::string, int>> listenAddress(const std::string& addr);

}  // namespace korvane::relay
