// The local server's connections: every request read through a byte budget
// and every refused request ending its connection, so that a body the server
// did not read (a refused POST's) can never be taken for the next request,
// and an endless header line cannot grow memory without end.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace korvane {

// The most a request head (request line and headers) may take, and the most
// a body may: past them the request is refused unread.
inline constexpr size_t kHeadLimit = 64 * 1024;
inline constexpr size_t kBodyLimit = 1024 * 1024;

// What one connection of the local server may still do.
struct connectionLimits {
    size_t budget = 0;      // bytes the current request may still read
    bool inBody = false;    // the head has been read
    bool close = false;     // end the connection after this request
    bool answered = false;  // the stream itself has answered this request
};

// The limits of the connection served on this thread (connections are served
// on threads of their own), or null outside a connection.
connectionLimits* localConnection();

// The library's server with the rules above.
class localServer final : public httplib::Server {
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace korvane
