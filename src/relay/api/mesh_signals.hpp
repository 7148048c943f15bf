// Wakes the long polls of a mesh when a job is queued for it, and the readers
// of a job's progress when it moves. A waiter costs a timer, not a thread: it
// registers a callback that a signal, its deadline or shutdown completes.
// A poller takes a ticket before it looks for work, so a job queued between
// that look and the wait still wakes it; shutting down wakes every poller.
// Given a signal bus, the signals also reach the waiters of the other relay
// processes that share the store, and theirs reach these.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/store/signal_bus.hpp"

namespace korvane::relay {

class meshSignals {
    struct waiter;

public:
    // Deadlines run as timers on `timers`.
    explicit meshSignals(boost::asio::any_io_executor timers) : timers_(std::move(timers)) {}

    class ticket {
    public:
        ticket(meshSignals& owner, std::string key);
        ~ticket();
        ticket(const ticket&) = delete;
        ticket& operator=(const ticket&) = delete;

        // Calls `wake` once: true when the key was signalled after the ticket
        // was taken (or after its last wake), false when `until` passed or
        // shutdown began. At once when that is already so; otherwise on the
        // signalling thread or the timers' executor.
        void asyncWait(std::chrono::steady_clock::time_point until, std::function<void(bool)> wake);

    private:
        meshSignals& owner_;
        std::string key_;
        uint64_t seen_ = 0;
    };

    // Wakes the waiters of `key` here and, through the bus, everywhere else.
    void signal(const std::string& key);
    // Starts `bus` delivering into these signals; from then on every signal
    // is published on it too. Before any request is served; the bus is
    // stopped before these signals go.
    void attach(signalBus& bus);
    // Every present and future wait completes at once.
    void shutdown();
    bool stopping();

private:
    struct slot {
        uint64_t generation = 0;
        int tickets = 0;
        std::vector<std::shared_ptr<waiter>> waiters;
    };
    static void fire(const std::shared_ptr<waiter>& w, bool signalled);
    void wakeLocal(const std::string& key);
    // Every waiter looks again: signals may have been missed.
    void wakeAll();

    boost::asio::any_io_executor timers_;
    std::mutex mu_;
    std::map<std::string, slot> slots_;
    bool stopping_ = false;
    std::atomic<signalBus*> bus_{nullptr};
};

}  // namespace korvane::relay
