// The local server's connections: every request read through a byte budget
// and a deadline, and every refused request ending its connection, so that a
// body the server did not read (a refused POST's) can never be taken for the
// next request, an endless header line cannot grow memory without end, and
// sockets that trickle (another user's, say) cannot hold the server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "web/connection_caps.hpp"

namespace korvane {

// The most a request head (request line and headers) may take, and the most
// a body may: past them the request is refused unread.
inline constexpr size_t kHeadLimit = 64 * 1024;
inline constexpr size_t kBodyLimit = 1024 * 1024;

// What one connection of the local server may still do.
struct connectionLimits {
    size_t budget = 0;                                 // bytes the current request may still read
    bool inBody = false;                               // the head has been read
    bool close = false;                                // end the connection after this request
    bool answered = false;                             // the stream itself has answered this request
    std::chrono::steady_clock::time_point deadline{};  // by when this part of the request must be in
    std::chrono::milliseconds bodyTime{};              // how long its body may take
    std::function<void()> atWork;                      // tells the connection's book it is no longer parked
};

// The head is in and admitted: the connection is at work (no longer parked)
// and its body, of at most `budget` bytes, is read from here on.
void startBody(connectionLimits& conn, size_t budget);

// The connections being served and which of them are parked.
class connectionBook {
public:
    explicit connectionBook(const webLimits& limits) : limits_(limits) {}
    struct entry {
        socket_t sock;
        std::string peer;
        bool parked = true;
        bool gone = false;  // given way: shut down, its thread on the way out
    };
    using slot = std::list<entry>::iterator;

    // A new connection, parked; the longest-parked ones over a cap give way.
    slot add(socket_t sock, std::string peer);
    void park(slot s, bool parked);
    // Before the socket is closed: it is never touched here afterwards.
    void remove(slot s);
    size_t parked() const;

private:
    void giveWay(const std::string& peer);

    const webLimits limits_;
    mutable std::mutex mu_;
    std::list<entry> entries_;  // the parked in the order they parked, at the front
};

// The limits of the connection served on this thread (connections are served
// on threads of their own), or null outside a connection.
connectionLimits* localConnection();

// The library's server with the rules above.
class localServer final : public httplib::Server {
public:
    explicit localServer(const webLimits& limits = {});
    const webLimits& limits() const { return limits_; }
    size_t parkedConnections() const { return book_.parked(); }

    // Ends a connection the server takes no thread for, on the accepting thread.
    static void refuseBusy(std::function<void()> serve);

private:
    bool process_and_close_socket(socket_t sock) override;

    const webLimits limits_;
    connectionBook book_;
};

}  // namespace korvane
