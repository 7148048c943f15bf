// Two PostgreSQL stores on one database, as two relays behind a balancer
// would have them: what one relay decides holds against the other's
// concurrent requests, the sweep runs once, failed joins are counted
// together; and the store's own life with its server (a restart, a schema
// from a newer relay, a server that is not there).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "relay/store/pg_db.hpp"
#include "relay/store/pg_store.hpp"
#include "relay/store/store_cases.hpp"

namespace korvane {
namespace {

using namespace relay;

class SharedDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pgServer::available()) GTEST_SKIP() << "no PostgreSQL server installed (tools/deps)";
        url = test::pgServer::shared().freshDatabase();
        for (auto& s : stores) {
            auto opened = relayStore::open(url);
            ASSERT_TRUE(opened) << opened.error().message();
            s = std::move(*opened);
        }
        ASSERT_TRUE(stores[0]->createMesh("m", {"h", ""}, 1));
        ASSERT_TRUE(stores[0]->addDevice(newDevice("r", "m", "remote"), false, 1000));
    }
    relayStore& on(int i) { return *stores[i % 2]; }
    std::string database() const { return url.substr(url.rfind('/') + 1); }

    // `threads` threads, half of them on each store, each running `fn(i)`.
    template <class F>
    void together(int threads, F fn) {
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { fn(t); });
        for (auto& th : running) th.join();
    }

    std::string url;
    std::unique_ptr<relayStore> stores[2];
};

TEST_F(SharedDatabase, EachJobIsHandedOutOnceAmongManyTakersOnBothStores) {
    constexpr int kJobs = 400, kAgents = 8;
    for (int a = 0; a < kAgents; ++a)
        ASSERT_TRUE(on(a).addDevice(newDevice("a" + std::to_string(a), "m", "agent"), false, 1000));
    together(8, [&](int t) {
        for (int i = t; i < kJobs; i += 8)
            EXPECT_EQ(submit(on(t), newJob("j" + std::to_string(i), "m", "r"), {kJobs, kJobs}), "queued");
    });
    std::mutex mu;
    std::map<std::string, int> handedOut;
    // Two pollers per agent, one on each store.
    together(2 * kAgents, [&](int t) {
        const std::string agent = "a" + std::to_string(t / 2);
        for (;;) {
            std::string id = take(on(t), "m", agent);
            ASSERT_EQ(id.rfind("error", 0), std::string::npos) << id;
            if (id.empty()) return;
            std::lock_guard lk(mu);
            ++handedOut[id];
        }
    });
    EXPECT_EQ(handedOut.size(), size_t(kJobs));
    for (const auto& [id, times] : handedOut) EXPECT_EQ(times, 1) << id;
    auto meshes = on(0).listMeshes();
    ASSERT_TRUE(meshes);
    EXPECT_EQ((*meshes)[0].queuedJobs, 0);
}

TEST_F(SharedDatabase, QueueBoundsAndAFullMeshHoldAgainstBothStoresAtOnce) {
    ASSERT_TRUE(on(1).addDevice(newDevice("r2", "m", "remote"), false, 1000));
    const queueBounds bounds{40, 25};
    std::atomic<int> queued[2] = {0, 0};
    together(16, [&](int t) {
        const int device = t / 8;  // eight threads for each device, four on each store
        for (int i = 0; i < 10; ++i) {
            auto job = newJob("t" + std::to_string(t) + "-" + std::to_string(i), "m", device ? "r2" : "r");
            std::string outcome = submit(on(t), job, bounds);
            if (outcome == "queued") ++queued[device];
            else EXPECT_TRUE(outcome == "queueFull" || outcome == "deviceShareFull") << outcome;
        }
    });
    EXPECT_EQ(queued[0] + queued[1], 40);
    EXPECT_LE(queued[0], 25);
    EXPECT_LE(queued[1], 25);
    EXPECT_EQ(on(0).listMeshes()->at(0).queuedJobs, 40);

    // Joins: room for ten live devices, two of them there already.
    std::atomic<int> joined{0}, full{0};
    together(24, [&](int t) {
        auto r = on(t).addDevice(newDevice("d" + std::to_string(t), "m", "remote"), false, 10);
        ASSERT_TRUE(r) << r.error().message();
        ++(r->meshFull ? full : joined);
    });
    EXPECT_EQ(joined, 8);
    EXPECT_EQ(full, 16);
    EXPECT_EQ(on(1).listMeshes()->at(0).liveDevices, 10);
}

TEST_F(SharedDatabase, ASweepSkipsItsRoundWhileAnotherRelaySweeps) {
    ASSERT_TRUE(on(0).addDevice(newDevice("a", "m", "agent"), false, 1000));
    const int64_t t0 = Time::now().unixNanos();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(submit(on(i), newJob("j" + std::to_string(i), "m", "r")), "queued");
        ASSERT_FALSE(take(on(i), "m", "a", t0).empty());
    }
    // Another relay's sweep, held open: this round is skipped.
    auto other = pgConnect(url);
    ASSERT_TRUE(other) << other.error().message();
    pgConn held(std::move(*other));
    ASSERT_TRUE(held.exec("BEGIN"));
    ASSERT_TRUE(held.query("SELECT pg_advisory_xact_lock($1)", {pgStore::sweepLock}));
    auto skipped = on(0).sweep(t0 + 10, t0 + 1, 0, 0);
    ASSERT_TRUE(skipped) << skipped.error().message();
    EXPECT_EQ(skipped->requeued, 0);
    ASSERT_TRUE(held.exec("COMMIT"));

    // Both at once: the leases ran out once, so they are queued again once.
    std::atomic<int64_t> requeued{0};
    together(2, [&](int t) {
        auto r = on(t).sweep(t0 + 10, t0 + 1, 0, 0);
        ASSERT_TRUE(r) << r.error().message();
        requeued += r->requeued;
    });
    EXPECT_EQ(requeued, 20);
    EXPECT_EQ(on(1).listMeshes()->at(0).queuedJobs, 20);
}

TEST_F(SharedDatabase, FailedJoinsAreCountedTogether) {
    EXPECT_TRUE(on(0).sharesJoinCounts());
    const int64_t now = 1'000'000'000'000, window = 60'000'000'000;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(on(i).recordJoinFailure("203.0.113.7", now + i, window));
    EXPECT_TRUE(on(1).joinBlocked("203.0.113.7", now + 10, window, 3).value_or(false));
    EXPECT_FALSE(on(0).joinBlocked("203.0.113.7", now + 10, window, 4).value_or(true));
    EXPECT_FALSE(on(0).joinBlocked("198.51.100.1", now + 10, window, 1).value_or(true));
    // Once the window has passed the peer is free, and its next failure
    // starts a window of its own.
    EXPECT_FALSE(on(1).joinBlocked("203.0.113.7", now + window + 1, window, 3).value_or(true));
    ASSERT_TRUE(on(1).recordJoinFailure("203.0.113.7", now + window + 1, window));
    EXPECT_FALSE(on(0).joinBlocked("203.0.113.7", now + window + 2, window, 2).value_or(true));
    EXPECT_TRUE(on(0).joinBlocked("203.0.113.7", now + window + 2, window, 1).value_or(false));
}

TEST_F(SharedDatabase, ARestartOfTheServerCostsNoCallAfterIt) {
    ASSERT_TRUE(on(0).addDevice(newDevice("a", "m", "agent"), false, 1000));
    // Several connections in the pool, all of which the restart ends.
    together(8, [&](int t) { EXPECT_EQ(submit(on(0), newJob("before" + std::to_string(t), "m", "r")), "queued"); });
    test::pgServer::shared().restart();
    EXPECT_EQ(submit(on(0), newJob("after", "m", "r")), "queued");
    EXPECT_EQ(take(on(0), "m", "a").rfind("before", 0), 0u);
    auto found = on(0).findJob("after");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(*found);
    EXPECT_TRUE(on(0).setSetting("k", "v"));
}

// A crash of the server (not of a relay): what the store acknowledged as
// durable was flushed before it said so.
TEST_F(SharedDatabase, ACrashOfTheServerLosesNoAcknowledgedJob) {
    std::mutex mu;
    std::vector<std::string> acknowledged;
    std::atomic<bool> crashed{false};
    std::thread crash([&] {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lk(mu);
                if (acknowledged.size() >= 300) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        test::pgServer::shared().kill9();
        crashed = true;
    });
    together(16, [&](int t) {
        for (int i = 0; i < 2000 && !crashed; ++i) {
            std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
            if (submit(on(t), newJob(id, "m", "r"), {1'000'000, 1'000'000}) != "queued") continue;
            std::lock_guard lk(mu);
            acknowledged.push_back(id);
        }
    });
    crash.join();
    test::pgServer::shared().start();
    auto reopened = relayStore::open(url);
    ASSERT_TRUE(reopened) << reopened.error().message();
    ASSERT_GE(acknowledged.size(), 300u);
    for (const auto& id : acknowledged) {
        auto found = (*reopened)->findJob(id);
        ASSERT_TRUE(found) << found.error().message();
        ASSERT_TRUE(*found) << id << " was acknowledged and is gone";
    }
}

// SQLite keeps a NUL inside a text; PostgreSQL cannot, and libpq would cut
// the text at it: the write is refused instead of kept shortened.
TEST_F(SharedDatabase, ATextWithANulIsRefusedNotCutShort) {
    using namespace std::string_literals;
    auto d = newDevice("n", "m", "remote");
    d.name = "phone\0 of someone"s;
    auto added = on(0).addDevice(d, false, 1000);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message().find("NUL"), std::string::npos) << added.error().message();
    auto kept = on(1).findDevice("n");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->has_value());
}

TEST_F(SharedDatabase, ADatabaseOfANewerRelayIsRefused) {
    test::pgServer::shared().psql(database(), "UPDATE schema_version SET version = version + 1");
    auto opened = relayStore::open(url);
    ASSERT_FALSE(opened);
    const std::string& text = opened.error().message();
    EXPECT_NE(text.find("newer korvane-relay"), std::string::npos) << text;
    EXPECT_NE(text.find("schema 3"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(test::pgServer::shared().port())), std::string::npos) << text;
}

TEST(PgStore, AServerThatIsNotThereIsNamedWithoutThePassword) {
    const int port = test::freePort();
    auto opened = relayStore::open("postgres://relay:hunter2-secret@127.0.0.1:" + std::to_string(port) + "/relaydb");
    ASSERT_FALSE(opened);
    const std::string& text = opened.error().message();
    EXPECT_NE(text.find("cannot reach the database at 127.0.0.1:" + std::to_string(port) + "/relaydb"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvane
