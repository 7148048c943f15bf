// The bounds of the local server's connections, apart from the server so
// that callers can name them without the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvane {

// How many connections the local server keeps, and how long a request may
// take to arrive. A connection is parked while it waits for a request head
// (a new one, or one idle between requests): the only state in which a peer
// without the token can hold it. At a cap the longest-parked connection
// gives way to the newcomer, so trickling sockets cannot keep the user out;
// past `maxConnections` at once (or when no thread can be made) a new one is
// answered 503 and closed.
struct webLimits {
    size_t maxConnections = 256;
    size_t maxParked = 64;
    size_t maxParkedPerPeer = 32;
    std::chrono::milliseconds headDeadline{10'000};
    std::chrono::milliseconds bodyDeadline{30'000};
};

}  // namespace korvane
