// The PostgreSQL signal bus between two "relays" (two buses, and two
// meshSignals over them) on one real database: what one publishes reaches
// the other and not itself, bursts and repeats, a server restart, a stop.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "relay/api/mesh_signals.hpp"
#include "relay/store/signal_bus.hpp"
#include "testlib/pg_server.hpp"

namespace korvane {
namespace {

using namespace relay;
using namespace std::chrono_literals;

// What a bus delivered, for a test to wait on.
struct received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> keys;
    int reconnects = 0;
    std::vector<std::string> events;

    auto arrived() {
        return [this](const std::string& key) {
            std::lock_guard lk(mu);
            keys.push_back(key);
            cv.notify_all();
        };
    }
    auto reconnected() {
        return [this] {
            std::lock_guard lk(mu);
            ++reconnects;
            cv.notify_all();
        };
    }
    busLog log() {
        return [this](const std::string& event, const std::string&) {
            std::lock_guard lk(mu);
            events.push_back(event);
            cv.notify_all();
        };
    }
    template <class P>
    bool waitUntil(P done, std::chrono::seconds limit = 10s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return done(); });
    }
    bool waitForKey(const std::string& key) {
        return waitUntil([&] { return std::find(keys.begin(), keys.end(), key) != keys.end(); });
    }
};

class PgSignalBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pgServer::available()) GTEST_SKIP() << "PostgreSQL server binaries are not installed (tools/deps)";
        db = test::pgServer::shared().freshDatabase();
    }
    std::unique_ptr<signalBus> open(received* into = nullptr) {
        auto bus = openPgSignalBus(db, into ? into->log() : busLog{});
        if (!bus) throw std::runtime_error(bus.error().message());
        return std::move(*bus);
    }
    std::string db;
};

TEST_F(PgSignalBus, AKeyReachesTheOtherProcessAndNeverComesBackToItsSender) {
    received atA, atB;
    auto a = open(), b = open();
    a->start(atA.arrived(), atA.reconnected());
    b->start(atB.arrived(), atB.reconnected());
    a->publish("mesh:m1");
    ASSERT_TRUE(atB.waitForKey("mesh:m1"));
    // B's answer is sent after A's key was delivered, so A's own key, had it
    // come back, would be ahead of it.
    b->publish("job:j1");
    ASSERT_TRUE(atA.waitForKey("job:j1"));
    std::lock_guard la(atA.mu), lb(atB.mu);
    EXPECT_EQ(atA.keys, std::vector<std::string>{"job:j1"});
    EXPECT_EQ(atB.keys, std::vector<std::string>{"mesh:m1"});
}

TEST_F(PgSignalBus, EveryKeyOfABurstArrivesInOrder) {
    received atB;
    auto a = open(), b = open();
    a->start([](const std::string&) {}, [] {});
    b->start(atB.arrived(), atB.reconnected());
    std::vector<std::string> sent;
    for (int i = 0; i < 3000; ++i) sent.push_back("job:" + std::to_string(i));
    for (const auto& k : sent) a->publish(k);
    ASSERT_TRUE(atB.waitUntil([&] { return atB.keys.size() >= sent.size(); }, 30s));
    std::lock_guard lk(atB.mu);
    EXPECT_EQ(atB.keys, sent);
}

TEST_F(PgSignalBus, RepeatsOfAKeyNotYetSentGoOutOnceAndOversizedKeysAreDroppedWithALogLine) {
    received atA, atB;
    auto a = open(&atA), b = open();
    b->start(atB.arrived(), atB.reconnected());
    // Published before the bus runs: all of it waits in the queue together.
    for (int i = 0; i < 50; ++i) a->publish("mesh:busy");
    a->publish(std::string(8000, 'k'));
    a->publish("mesh:other");
    a->start([](const std::string&) {}, [] {});
    ASSERT_TRUE(atB.waitForKey("mesh:other"));
    std::lock_guard lk(atB.mu);
    EXPECT_EQ(atB.keys, (std::vector<std::string>{"mesh:busy", "mesh:other"}));
    std::lock_guard la(atA.mu);
    EXPECT_EQ(atA.events, std::vector<std::string>{"key_dropped"});
}

TEST_F(PgSignalBus, ARestartedServerIsListenedToAgainWithOneReconnectAndKeysFlowBothWays) {
    received atA, atB;
    auto a = open(), b = open();
    a->start(atA.arrived(), atA.reconnected());
    b->start(atB.arrived(), atB.reconnected());
    test::pgServer::shared().restart();
    ASSERT_TRUE(atA.waitUntil([&] { return atA.reconnects > 0; }));
    ASSERT_TRUE(atB.waitUntil([&] { return atB.reconnects > 0; }));
    // Keys published right after are not lost to a session still closing.
    a->publish("mesh:after");
    ASSERT_TRUE(atB.waitForKey("mesh:after"));
    b->publish("mesh:back");
    ASSERT_TRUE(atA.waitForKey("mesh:back"));
    std::lock_guard la(atA.mu), lb(atB.mu);
    EXPECT_EQ(atA.reconnects, 1);
    EXPECT_EQ(atB.reconnects, 1);
}

TEST_F(PgSignalBus, KeysPublishedWhileCutOffAreSentOnceTheSessionIsBack) {
    // A connects as a role of its own, which the server then shuts out
    // while B stays connected: what B gets is A's key, not a reconnect.
    auto& pg = test::pgServer::shared();
    const std::string name = db.substr(db.rfind('/') + 1), role = "bus_" + name;
    pg.psql(name, "CREATE ROLE " + role + " LOGIN");
    std::string asRole = db;
    asRole.replace(asRole.find("korvane@"), 7, role);
    received atA, atB;
    auto a = openPgSignalBus(asRole, atA.log());
    ASSERT_TRUE(a) << a.error().message();
    auto b = open();
    (*a)->start([](const std::string&) {}, atA.reconnected());
    b->start(atB.arrived(), atB.reconnected());
    pg.psql(name, "ALTER ROLE " + role +
                      " NOLOGIN; SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role + "'");
    ASSERT_TRUE(atA.waitUntil(
        [&] { return std::find(atA.events.begin(), atA.events.end(), "connect_failed") != atA.events.end(); }));
    (*a)->publish("mesh:meanwhile");
    pg.psql(name, "ALTER ROLE " + role + " LOGIN");
    ASSERT_TRUE(atB.waitForKey("mesh:meanwhile"));
    std::lock_guard la(atA.mu), lb(atB.mu);
    EXPECT_EQ(atA.reconnects, 1);
    EXPECT_EQ(atB.reconnects, 0);
}

TEST_F(PgSignalBus, StopEndsTheBusPromptlyEvenWhileItCannotReachTheServer) {
    auto bus = open();
    received r;
    bus->start(r.arrived(), r.reconnected());
    auto& server = test::pgServer::shared();
    server.stop();
    // Into its reconnect backoff (up to 2 s) and its connecting.
    std::this_thread::sleep_for(1500ms);
    auto began = std::chrono::steady_clock::now();
    bus->stop();
    auto took = std::chrono::steady_clock::now() - began;
    server.start();
    // A stop that had to wait out a backoff or a connect timeout would take seconds.
    EXPECT_LT(took, 500ms);
}

TEST_F(PgSignalBus, AnUnreachableServerIsAnErrorThatSaysSo) {
    auto bus = openPgSignalBus("postgres://korvane@127.0.0.1:1/none");
    ASSERT_FALSE(bus);
    EXPECT_NE(bus.error().message().find("listen at 127.0.0.1:1/none"), std::string::npos) << bus.error().message();
}

// Two relays' signals over two buses: a ticket held on B.
class PgSharedSignals : public PgSignalBus {
protected:
    void SetUp() override {
        PgSignalBus::SetUp();
        if (IsSkipped()) return;
        busA = open();
        busB = open();
        a.attach(*busA);
        b.attach(*busB);
        io = std::thread([this] { ioc.run(); });
    }
    void TearDown() override {
        if (busA) busA->stop();
        if (busB) busB->stop();
        // Deadlines of tickets already woken are left to run out; nobody waits for them.
        ioc.stop();
        if (io.joinable()) io.join();
    }
    // Waits on `t` and returns how it was woken: "signalled", "timeout", or
    // "none" when it did not finish within the limit.
    static std::string wakeOf(meshSignals::ticket& t, std::chrono::milliseconds hold = 8000ms) {
        auto woke = std::make_shared<std::promise<bool>>();
        auto f = woke->get_future();
        t.asyncWait(std::chrono::steady_clock::now() + hold, [woke](bool s) { woke->set_value(s); });
        if (f.wait_for(hold + 2s) != std::future_status::ready) return "none";
        return f.get() ? "signalled" : "timeout";
    }

    boost::asio::io_context ioc;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
    std::thread io;
    meshSignals a{ioc.get_executor()};
    meshSignals b{ioc.get_executor()};
    std::unique_ptr<signalBus> busA, busB;
};

TEST_F(PgSharedSignals, ASignalOnOneRelayWakesATicketHeldOnTheOtherOnly) {
    meshSignals::ticket onB(b, "mesh:m"), otherKey(b, "mesh:n");
    std::thread later([this] {
        std::this_thread::sleep_for(100ms);
        a.signal("mesh:m");
    });
    EXPECT_EQ(wakeOf(onB), "signalled");
    later.join();
    EXPECT_EQ(wakeOf(otherKey, 300ms), "timeout");
}

TEST_F(PgSharedSignals, AReconnectWakesEveryWaiterOnce) {
    meshSignals::ticket one(b, "mesh:m"), two(b, "job:j");
    auto first = std::make_shared<std::promise<bool>>();
    auto second = std::make_shared<std::promise<bool>>();
    auto until = std::chrono::steady_clock::now() + 15s;
    one.asyncWait(until, [first](bool s) { first->set_value(s); });
    two.asyncWait(until, [second](bool s) { second->set_value(s); });
    test::pgServer::shared().restart();
    auto f1 = first->get_future(), f2 = second->get_future();
    ASSERT_EQ(f1.wait_for(12s), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(f1.get());
    EXPECT_TRUE(f2.get());
    // Woken, the tickets wait afresh rather than at once again.
    EXPECT_EQ(wakeOf(one, 300ms), "timeout");
}

}  // namespace
}  // namespace korvane
