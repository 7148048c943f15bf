// Carries the wake-ups of held polls and reads (meshSignals' keys) between
// relay processes that share one database. A store kept by one process (a
// SQLite file) needs none: its signals never leave the process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace korvane::relay {

class signalBus {
public:
    virtual ~signalBus() = default;

    // Starts delivering, on the bus's own thread: `arrived(key)` for every
    // key another relay process published, and `reconnected()` once the bus
    // has its connection back after losing it (signals may have been missed
    // meanwhile, so every waiter should look again).
    virtual void start(std::function<void(const std::string& key)> arrived, std::function<void()> reconnected) = 0;
    // Hands `key` to every other relay process. Called after what it
    // announces is stored (committed), so a woken waiter finds it. Never
    // blocks; a key that cannot be sent is dropped (a waiter then waits out
    // its hold and asks again).
    virtual void publish(const std::string& key) = 0;
    // Stops delivering and closes the connection; no callback runs after it.
    virtual void stop() = 0;
};

// What a bus tells its operator: an event ("connection_lost",
// "connect_failed", "reconnected", "key_dropped", "queue_full") and a short
// text. Called from the bus's thread or a publisher's.
using busLog = std::function<void(const std::string& event, const std::string& text)>;

// The bus for a PostgreSQL location (store_location.hpp): one LISTEN
// connection of its own, made before it returns (an error when the server
// cannot be reached). Keys are sent in the order published, repeats of a
// key not yet sent as one; a key too long for a notification (about 8000
// bytes) is dropped with a log line.
Result<std::unique_ptr<signalBus>> openPgSignalBus(const std::string& location, busLog log = {});

}  // namespace korvane::relay
