// The bus over PostgreSQL: one session of its own that LISTENs on one
// channel and sends the process's keys with pg_notify. A payload is the
// sender's instance id and the key, so a process knows its own keys when
// they come back to it.
//
// A key is sent after the caller's write has committed, in a transaction of
// its own, rather than in the write's transaction: the store needs no part in
// it, and PostgreSQL delivers a notification only after its transaction
// commits, so a woken relay always finds what the key announces. A key lost
// between the two (a crash, a dropped session) costs the waiters on other
// relays at most one hold of their poll.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/hex.hpp"
#include "protocol/secrets.hpp"
#include "relay/store/pg_connect.hpp"
#include "relay/store/signal_bus.hpp"

namespace korvane::relay {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kChannel = "korvane_relay";
// PostgreSQL refuses a payload of 8000 bytes or more.
constexpr size_t kMaxPayloadBytes = 7999;
constexpr size_t kInstanceBytes = 8;  // 16 hex digits
// Distinct keys waiting to be sent; repeats of a waiting key cost nothing.
// Far more than the relay's writes between two sends.
constexpr size_t kMaxQueuedKeys = 8192;
// Keys sent in one statement.
constexpr size_t kMaxBatch = 256;
constexpr milliseconds kFirstBackoff{100};
constexpr milliseconds kLastBackoff{2000};
constexpr milliseconds kQueryTimeout{10000};
// What a stop waits for the keys still queued to go out.
constexpr milliseconds kFlushOnStop{1000};

// The URL's own settings win over these: they come before it.
PGconn* startConnecting(const std::string& location) {
    const char* keys[] = {"connect_timeout",     "application_name", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "dbname",     nullptr};
    const char* values[] = {"5", "korvane-relay signals", "1", "30", "10", "3", location.c_str(), nullptr};
    return PQconnectStartParams(keys, values, 1);
}


class pgSignalBus final : public signalBus {
public:
    pgSignalBus(std::string location, std::string instance, busLog log)
        : location_(std::move(location)), instance_(std::move(instance)), log_(std::move(log)) {
        int fds[2];
        if (pipe(fds) == 0) {
            for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            wakeRead_ = fds[0];
            wakeWrite_ = fds[1];
        }
    }
    ~pgSignalBus() override {
        stop();
        if (conn_) PQfinish(conn_);
        if (wakeRead_ >= 0) close(wakeRead_);
        if (wakeWrite_ >= 0) close(wakeWrite_);
    }

    bool usable() const { return wakeRead_ >= 0; }
    // The first session, made by the caller of open before the thread runs.
    void adopt(PGconn* c) { conn_ = c; }

    // A new session that LISTENs, or null with `why`; a stop cuts it short.
    PGconn* connect(std::string* why) {
        PGconn* c = startConnecting(location_);
        auto until = clock::now() + kQueryTimeout;
        auto status = PGRES_POLLING_WRITING;
        while (c && PQstatus(c) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
            short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
            if (!waitSocket(PQsocket(c), events, until) && (stopping() || clock::now() >= until)) break;
            status = PQconnectPoll(c);
        }
        // The server's notices (its shutdown among them) would land on
        // standard error, between the log's lines; a lost session is logged.
        if (c)
            PQsetNoticeProcessor(
                c, [](void*, const char*) {}, nullptr);
        if (c && status == PGRES_POLLING_OK && PQsetnonblocking(c, 1) == 0 &&
            query(c, std::string("LISTEN ") + kChannel, clock::now() + kQueryTimeout))
            return c;
        *why = pgError(c, "listen at " + pgWhere(location_)).message();
        if (c) PQfinish(c);
        return nullptr;
    }

    void start(std::function<void(const std::string&)> arrived, std::function<void()> reconnected) override {
        std::lock_guard lk(mu_);
        if (thread_.joinable() || stopping_) return;
        arrived_ = std::move(arrived);
        reconnected_ = std::move(reconnected);
        thread_ = std::thread([this] { run(); });
    }

    void publish(const std::string& key) override {
        if (key.size() + 1 + 2 * kInstanceBytes > kMaxPayloadBytes) {
            note("key_dropped", "a key of " + std::to_string(key.size()) + " bytes is too long for a notification");
            return;
        }
        std::lock_guard lk(mu_);
        if (stopping_ || queued_.contains(key)) return;
        if (queued_.size() >= kMaxQueuedKeys) {
            ++overflow_;
            return;
        }
        queued_.insert(key);
        queue_.push_back(key);
        if (queue_.size() == 1) wake();
    }

    void stop() override {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void note(const std::string& event, const std::string& text) {
        if (log_) log_(event, text);
    }
    void wake() {
        if (wakeWrite_ < 0) return;
        char b = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] auto n = write(wakeWrite_, &b, 1);
    }
    void drainWake() {
        char buf[64];
        while (read(wakeRead_, buf, sizeof buf) > 0) {
        }
    }
    bool stopping() {
        std::lock_guard lk(mu_);
        return stopping_;
    }

    // Waits until the socket is ready for `events`, the wake-up descriptor
    // has something, or `until`. True when the socket is ready.
    bool waitSocket(int sock, short events, clock::time_point until) {
        pollfd fds[2] = {{sock, events, 0}, {wakeRead_, POLLIN, 0}};
        auto left = std::chrono::duration_cast<milliseconds>(until - clock::now()).count();
        if (left <= 0) return false;
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0 && (fds[1].revents & POLLIN)) drainWake();
        return n > 0 && (fds[0].revents & (events | POLLERR | POLLHUP));
    }

    void run() {
        auto backoff = kFirstBackoff;
        bool failing = false;
        while (!stopping()) {
            if (!conn_) {
                std::string why;
                conn_ = connect(&why);
                if (!conn_) {
                    // One line for a run of failures, not one per try.
                    if (!failing && !stopping()) note("connect_failed", why);
                    failing = true;
                    sleepFor(backoff);
                    backoff = std::min(backoff * 2, kLastBackoff);
                    continue;
                }
                failing = false;
                backoff = kFirstBackoff;
                note("reconnected", "listening again");
                reconnected_();
            }
            if (sendQueued(clock::now() + kQueryTimeout) && receive()) continue;
            if (stopping()) break;
            note("connection_lost", pgError(conn_, "signal bus").message());
            PQfinish(conn_);
            conn_ = nullptr;
        }
        // What was published before the stop still reaches the other relays.
        if (conn_) sendQueued(clock::now() + kFlushOnStop);
    }

    void sleepFor(milliseconds d) {
        auto until = clock::now() + d;
        while (!stopping() && clock::now() < until) {
            pollfd fd{wakeRead_, POLLIN, 0};
            auto left = std::chrono::duration_cast<milliseconds>(until - clock::now()).count();
            if (::poll(&fd, 1, static_cast<int>(std::max<long long>(left, 1))) > 0) drainWake();
        }
    }

    // Runs `sql` to its end, handing over what arrives meanwhile. False
    // when it failed or the session is gone.
    bool query(PGconn* c, const std::string& sql, clock::time_point until) {
        // Past its time, or cut short by a stop that is not this flush.
        auto giveUp = [&] { return clock::now() >= until || (stopping() && until - clock::now() > kFlushOnStop); };
        if (!PQsendQuery(c, sql.c_str())) return false;
        while (PQflush(c) == 1)
            if (!waitSocket(PQsocket(c), POLLOUT, until) && giveUp()) return false;
        bool ok = true;
        for (;;) {
            while (PQisBusy(c)) {
                if (!waitSocket(PQsocket(c), POLLIN, until) && giveUp()) return false;
                if (!PQconsumeInput(c)) return false;
            }
            PGresult* r = PQgetResult(c);
            if (!r) break;
            auto st = PQresultStatus(r);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) ok = false;
            PQclear(r);
        }
        deliver(c);
        return ok && PQstatus(c) == CONNECTION_OK;
    }

    // Sends the queued keys in batches; a batch that did not go out goes
    // back to the queue for the next session.
    bool sendQueued(clock::time_point until) {
        for (;;) {
            std::vector<std::string> batch;
            size_t dropped = 0;
            {
                std::lock_guard lk(mu_);
                while (!queue_.empty() && batch.size() < kMaxBatch) {
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                    queued_.erase(batch.back());
                }
                std::swap(dropped, overflow_);
            }
            if (dropped) note("queue_full", std::to_string(dropped) + " keys were not sent");
            if (batch.empty()) return true;
            std::string sql;
            for (const auto& key : batch) {
                std::string payload = instance_ + " " + key;
                char* literal = PQescapeLiteral(conn_, payload.data(), payload.size());
                if (!literal) continue;
                sql += std::string("SELECT pg_notify('") + kChannel + "', " + literal + ");";
                PQfreemem(literal);
            }
            if (!query(conn_, sql, until)) {
                requeue(batch);
                return false;
            }
        }
    }

    void requeue(std::vector<std::string>& batch) {
        std::lock_guard lk(mu_);
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            if (queued_.size() < kMaxQueuedKeys && queued_.insert(*it).second) queue_.push_front(std::move(*it));
    }

    // Waits for a notification or a key to send. False when the session is gone.
    bool receive() {
        {
            std::lock_guard lk(mu_);
            if (!queue_.empty() || stopping_) return true;
        }
        if (waitSocket(PQsocket(conn_), POLLIN, clock::now() + std::chrono::hours(1))) {
            if (!PQconsumeInput(conn_)) return false;
            deliver(conn_);
        }
        return PQstatus(conn_) == CONNECTION_OK;
    }

    void deliver(PGconn* c) {
        while (PGnotify* n = PQnotifies(c)) {
            std::string_view payload(n->extra);
            auto space = payload.find(' ');
            if (space != std::string_view::npos && payload.substr(0, space) != instance_ && arrived_ && !stopping())
                arrived_(std::string(payload.substr(space + 1)));
            PQfreemem(n);
        }
    }

    const std::string location_;
    const std::string instance_;
    PGconn* conn_ = nullptr;
    busLog log_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::function<void(const std::string&)> arrived_;
    std::function<void()> reconnected_;
    std::thread thread_;

    std::mutex mu_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    size_t overflow_ = 0;
    bool stopping_ = false;
};

}  // namespace

Result<std::unique_ptr<signalBus>> openPgSignalBus(const std::string& location, busLog log) {
    auto raw = randomBytes(kInstanceBytes);
    if (!raw) return fail(raw.error());
    auto bus = std::make_unique<pgSignalBus>(location, hexEncode(*raw), std::move(log));
    if (!bus->usable()) return fail("signal bus: no wake-up pipe");
    // Serve waits for this one: it refuses to start without it.
    std::string why;
    PGconn* c = bus->connect(&why);
    if (!c) return fail("signal bus: " + why);
    bus->adopt(c);
    return std::unique_ptr<signalBus>(std::move(bus));
}

}  // namespace korvane::relay
