// What the relay's HTTP server grants one connection and all of them: the
// relay faces the internet, so every wait has a deadline and everything a
// stranger can make it hold has a ceiling. See docs/relay-server.md.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvane::relay {

struct serverLimits {
    // The TLS handshake and the first request's headers together. A real
    // client needs a few round trips; a socket that trickles bytes to keep a
    // slot is cut off here instead of holding it for ever.
    std::chrono::milliseconds handshakeAndHeaders{5000};
    // Headers of a later request on a kept-alive connection, from its first byte.
    std::chrono::milliseconds headers{5000};
    // A body of up to 8 MiB at about 100 kB/s, a slow uplink.
    std::chrono::milliseconds body{90000};
    // Writing one answer: the largest (a job with its output) at a slow link's pace.
    std::chrono::milliseconds write{60000};
    // A kept-alive connection with no request: clients reconnect cheaply,
    // and an idle socket costs a descriptor that hostile ones would hoard.
    std::chrono::milliseconds idle{60000};
    // After a refusal the unread rest is read and dropped for this long (and
    // up to drainBytes), so that the client reads the refusal rather than a
    // reset; nothing of it is parsed.
    std::chrono::milliseconds drain{2000};
    size_t drainBytes = 16u << 20;
    // The whole header block. The relay's own requests carry a few hundred
    // bytes; 16 KiB leaves room for proxies and holds one line of any length
    // the relay accepts, so neither a long line nor many lines grow memory.
    size_t headerBytes = 16u << 10;
    size_t headerCount = 64;
    // Request targets beyond this are answered 414.
    size_t targetBytes = 8u << 10;
    // Open connections from one address, and in all. Each costs a descriptor
    // and some 18 kB of memory while idle; one address with more than this is not
    // a household of korvane devices. The global cap stays under the
    // descriptor limit the relay raises itself to.
    size_t perAddress = 256;
    size_t total = 15000;
    // Threads: the I/O threads move bytes, run TLS and the routes that never
    // wait (reads of a row or two, and the writes of a round trip, which hand
    // their change to the commit writer with a completion). The workers run
    // the routes that wait for a commit of their own (join, release, progress,
    // cancel) and large bodies; a waiting worker uses no CPU, and the writes
    // waiting at once are what one fsync carries for those routes.
    // serve sets the I/O threads by the machine (defaultIOThreads: one per
    // core, 2 to 16) or by --io-threads: two fixed ones were the cap of a
    // 15-core relay (docs/relay-server.md has the figures). All of them share
    // one io_context and its one queue, which more threads contend for;
    // beyond 16 nothing was measured, so the default stops there.
    int ioThreads = 2;
    int workerThreads = 8;
    // From SIGTERM: requests in flight get this long to finish.
    std::chrono::milliseconds shutdownGrace{10000};
    int listenBacklog = 1024;
};

}  // namespace korvane::relay
