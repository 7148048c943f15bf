// The store on its own, the SQLite one and the PostgreSQL one through the
// same cases: many writers at once, what survives closing and opening again,
// the rules of jobs, leases and pages; then the SQLite store's group commit
// and schema steps.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/timefmt.hpp"
#include "relay/store/sqlite_store.hpp"
#include "relay/store/store_cases.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using namespace relay;

std::unique_ptr<sqliteStore> openSqlite(const std::string& path) {
    auto s = sqliteStore::open(path);
    if (!s) throw std::runtime_error(s.error().message());
    return std::move(*s);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Store, ::testing::Values(storeKind{"sqlite", false}, storeKind{"postgres", true}),
                         nameOf);

TEST_P(Store, EveryAcknowledgedWriteOfManyConcurrentWritersSurvivesAReopen) {
    constexpr int kThreads = 32, kJobsEach = 20;
    std::set<std::string> acknowledged, joined;
    {
        auto store = open();
        ASSERT_TRUE(store->createMesh("m", {"hash", ""}, 1));
        ASSERT_TRUE(store->addDevice(newDevice("remote", "m", "remote"), false, 1000));
        std::mutex mu;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Joins and jobs in one stream of writes, as the API makes them.
                std::string dev = "agent-" + std::to_string(t);
                if (!store->addDevice(newDevice(dev, "m", "agent"), false, 1000)) ++failures;
                else {
                    std::lock_guard lk(mu);
                    joined.insert(dev);
                }
                for (int i = 0; i < kJobsEach; ++i) {
                    std::string id = "job-" + std::to_string(t) + "-" + std::to_string(i);
                    if (submit(*store, newJob(id, "m", "remote")) != "queued") {
                        ++failures;
                        continue;
                    }
                    std::lock_guard lk(mu);
                    acknowledged.insert(id);
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(failures.load(), 0);
        if (auto* sqlite = dynamic_cast<sqliteStore*>(store.get())) {
            auto figures = sqlite->writeFigures();
            EXPECT_GE(figures.writes, uint64_t(kThreads * (kJobsEach + 1)));
            std::printf("%llu writes in %llu commits\n", static_cast<unsigned long long>(figures.writes),
                        static_cast<unsigned long long>(figures.commits));
        }
    }
    ASSERT_EQ(acknowledged.size(), size_t(kThreads * kJobsEach));
    auto store = open();
    for (const auto& id : acknowledged) {
        auto found = store->findJob(id);
        ASSERT_TRUE(found && *found) << id;
        EXPECT_EQ((*found)->job.Prompt, "prompt of " + id);
    }
    auto meshes = store->listMeshes();
    ASSERT_TRUE(meshes);
    ASSERT_EQ(meshes->size(), 1u);
    EXPECT_EQ((*meshes)[0].queuedJobs, kThreads * kJobsEach);
    EXPECT_EQ((*meshes)[0].liveDevices, kThreads + 1);
}

// Writes that wait behind a slow one share the next commit; the one among
// them that fails leaves nothing behind and spoils none of the others.
TEST(GroupCommit, AFailedWriteInABatchTakesNothingOfTheOthersWithIt) {
    test::TempDir tmp;
    const std::string path = (tmp / "t.db").string();
    sqliteDB db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(db.exec("CREATE TABLE t(k TEXT PRIMARY KEY)"));
    auto insert = [](const std::string& k) {
        return [k](sqliteDB& d) -> Status {
            auto st = d.prepare("INSERT INTO t(k) VALUES(?)");
            if (!st) return fail(st.error());
            st->bind(1, k);
            return st->run();
        };
    };
    std::vector<std::string> outcomes(4);
    {
        groupCommit writer(std::move(db));
        std::atomic<int> waiting{0};
        std::atomic<bool> inside{false};
        std::thread slow([&] {
            auto r = writer.run(durability::durable, [&](sqliteDB& d) -> Status {
                inside = true;
                // Holds the writer until the others have queued behind it.
                for (int i = 0; i < 500 && waiting < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return insert("slow")(d);
            });
            outcomes[0] = r ? "ok" : r.error().message();
        });
        for (int i = 0; i < 5000 && !inside; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<std::thread> rest;
        const std::vector<groupCommit::operation> ops = {
            insert("a"),
            [&](sqliteDB& d) -> Status {
                if (auto r = insert("half")(d); !r) return r;
                return fail("refused after a write");
            },
            insert("slow"),  // taken already: a constraint error
        };
        for (size_t i = 0; i < ops.size(); ++i) {
            rest.emplace_back([&, i] {
                ++waiting;
                auto r = writer.run(durability::durable, ops[i]);
                outcomes[i + 1] = r ? "ok" : r.error().message();
            });
        }
        slow.join();
        for (auto& th : rest) th.join();
        auto figures = writer.counts();
        EXPECT_EQ(figures.writes, 4u);
        EXPECT_EQ(figures.commits, 2u);
    }
    EXPECT_EQ(outcomes[0], "ok");
    EXPECT_EQ(outcomes[1], "ok");
    EXPECT_EQ(outcomes[2], "refused after a write");
    EXPECT_NE(outcomes[3].find("UNIQUE"), std::string::npos) << outcomes[3];

    sqliteDB check;
    ASSERT_TRUE(check.open(path));
    auto st = check.prepare("SELECT group_concat(k, ',') FROM (SELECT k FROM t ORDER BY k)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), "a,slow");
}

// A database of schema 2 (before sessions and leases) opens, gains their
// columns, and its queued job can be handed out and given back.
TEST(GroupCommit, ACompletionComesOnlyOnceItsWriteIsCommitted) {
    test::TempDir tmp;
    const std::string path = (tmp / "w.db").string();
    sqliteDB db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(k INTEGER PRIMARY KEY)"));
    constexpr int kWrites = 200;
    std::mutex mu;
    std::condition_variable cv;
    int completed = 0, seen = 0;
    {
        groupCommit writer(std::move(db));
        sqliteDB reader;
        ASSERT_TRUE(reader.open(path));
        // One thread hands in every write without waiting for any.
        for (int k = 0; k < kWrites; ++k) {
            writer.submit(
                durability::durable,
                [k](sqliteDB& d) -> Status {
                    auto st = d.prepare("INSERT INTO t(k) VALUES(?)");
                    if (!st) return fail(st.error());
                    st->bind(1, k);
                    return st->run();
                },
                [&, k](Status r) {
                    // Another connection reads it: the batch has committed.
                    // The statement goes back before the count: once the
                    // last completion is counted, the reader may be gone.
                    bool there = false;
                    {
                        auto st = reader.prepare("SELECT count(*) FROM t WHERE k=?");
                        there = r && st && (st->bind(1, k), true) && st->step().value_or(false) && st->integer(0) == 1;
                    }
                    std::lock_guard lk(mu);
                    ++completed;
                    if (there) ++seen;
                    cv.notify_all();
                });
        }
        std::unique_lock lk(mu);
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return completed == kWrites; }));
        EXPECT_EQ(seen, kWrites);
        EXPECT_LT(writer.counts().commits, static_cast<uint64_t>(kWrites)) << "the writes shared no commit";
    }
}

TEST(SqliteStore, ASchemaTwoDatabaseIsBroughtUpToDate) {
    test::TempDir tmp;
    const std::string path = (tmp / "relay.db").string();
    {
        auto store = openSqlite(path);
        ASSERT_TRUE(store->createMesh("m", {"hash", ""}, 1));
        ASSERT_TRUE(store->addDevice(newDevice("agent", "m", "agent"), false, 1000));
        auto rec = newJob("old-job", "m", "remote");
        ASSERT_TRUE(waitFor<submitOutcome>([&](storeDone<submitOutcome> done) {
            store->submitJob(rec, {10, 10}, done);
        }));
    }
    {
        sqliteDB db;
        ASSERT_TRUE(db.open(path));
        for (const char* sql :
             {"ALTER TABLE jobs DROP COLUMN handouts", "ALTER TABLE jobs DROP COLUMN progress_base",
              "ALTER TABLE jobs DROP COLUMN session", "ALTER TABLE jobs DROP COLUMN answer_session",
              "ALTER TABLE devices DROP COLUMN last_poll", "ALTER TABLE jobs DROP COLUMN cancel_proof",
              "ALTER TABLE meshes DROP COLUMN agent_hash", "ALTER TABLE jobs DROP COLUMN ended_by_relay",
              "DROP TABLE job_messages", "ALTER TABLE jobs DROP COLUMN message_count",
              "ALTER TABLE jobs DROP COLUMN message_bytes", "PRAGMA user_version=2"})
            ASSERT_TRUE(db.exec(sql)) << sql;
    }
    auto store = openSqlite(path);
    int64_t now = Time::now().unixNanos();
    auto taken = waitFor<std::optional<Job>>(
        [&](storeDone<std::optional<Job>> done) { store->takeJob("m", "agent", now, 0, done); });
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->ID, "old-job");
    auto released = store->releaseJob("old-job", "m", "agent", now);
    ASSERT_TRUE(released) << released.error().message();
    EXPECT_TRUE(*released);
    auto found = store->findJob("old-job");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->job.Status, jobStatus::queued);
    // An old job takes client messages.
    auto kept = store->addJobMessage("old-job", "m", "remote", "sealed", {10, 1000});
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->outcome, messageOutcome::saved);
    EXPECT_EQ(kept->seq, 1);
    // An agent from before presence counts as having polled when it was last seen.
    auto agent = store->findDevice("agent");
    ASSERT_TRUE(agent && *agent);
    EXPECT_EQ((*agent)->lastPoll, (*agent)->lastSeen);
    EXPECT_NE((*agent)->lastPoll, 0);
    // A mesh from before agent codes has none: no agent joins until the operator issues one.
    auto codes = store->codesOf("m");
    ASSERT_TRUE(codes && *codes);
    EXPECT_EQ((*codes)->pairingHash, "hash");
    EXPECT_EQ((*codes)->agentHash, "");
}

}  // namespace
}  // namespace korvane
