// Failed joins counted by a store that several relays share: two relays'
// APIs over one store spend one address's tries together, an IPv6 /64 is one
// peer, and a store that cannot read the counts lets nobody join; two
// relays over PostgreSQL (a store each on one database) the same.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "protocol/secrets.hpp"
#include "relay/in_process_relays.hpp"
#include "relay/store/sqlite_store.hpp"
#include "testlib/pg_server.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using namespace relay;

// A SQLite store that keeps failed joins as a shared store does: per peer,
// with the window and times the API hands it. Everything else is SQLite's.
class sharedCountsStore final : public relayStore {
public:
    // Takes over the inner store, which must not be null, since every forwarded call goes through
    // it unchecked.
    explicit sharedCountsStore(std::unique_ptr<relayStore> inner) : s_(std::move(inner)) {}

    // The tests below depend on this answer: with it the API asks joinBlocked before a join and
    // reports wrong codes to recordJoinFailure.
    bool sharesJoinCounts() const override { return true; }
    // Reads the count without changing it. A peer with no entry is not blocked, and an unreadable
    // count is an error rather than a false, so the caller can tell the two apart.
    Result<bool> joinBlocked(const std::string& peer, int64_t now, int64_t window, int maxFailures) override {
        std::lock_guard lk(mu_);
        // Leaves before `checked` is touched, so a failed check records nothing.
        if (failChecks) return fail("connection to the database lost");
        checked.push_back(peer);
        // find, not operator[]: a mere check must not create an entry, or a test that looks for
        // the peer in `counts` would pass without any recorded failure.
        auto it = counts.find(peer);
        // With a window of 60 and maxFailures 4, four failures counted from 100 block the peer at
        // 159 but no longer at 160. The fourth try itself still passes, as it sees only three
        // failures.
        return it != counts.end() && now - it->second.first < window && it->second.second >= maxFailures;
    }
    Status recordJoinFailure(const std::string& peer, int64_t now, int64_t window) override {
        std::lock_guard lk(mu_);
        // A peer seen for the first time starts as {0, 0}.
        auto& [start, failures] = counts[peer];
        // The comma keeps both assignments under the if. The window is fixed, not sliding: with a
        // window of 60, failures at 100, 110 and 150 keep the start at 100 and count 3, and one at
        // 160 starts again with 1.
        if (now - start >= window) start = now, failures = 0;
        ++failures;
        return {};
    }

    // Guards `checked` and `counts`; it is public so that a test can hold it while reading them.
    std::mutex mu_;
    // Makes joinBlocked fail; recording failures and the forwarded calls go on working.
    bool failChecks = false;
    // The peers joinBlocked was asked about, oldest first, spelled as the API passed them.
    std::vector<std::string> checked;
    std::map<std::string, std::pair<int64_t, int>> counts;  // peer: window start, failures

    void settle() override { s_->settle(); }
    Result<std::optional<std::string>> setting(const std::string& k) override { return s_->setting(k); }
    Status setSetting(const std::string& k, const std::string& v) override { return s_->setSetting(k, v); }
    Status createMesh(const std::string& id, const meshCodes& c, int64_t now) override {
        return s_->createMesh(id, c, now);
    }
    Result<std::vector<meshRecord>> listMeshes() override { return s_->listMeshes(); }
    Result<std::optional<meshCodes>> codesOf(const std::string& m) override { return s_->codesOf(m); }
    Result<bool> setCodes(const std::string& m, const meshCodes& c) override { return s_->setCodes(m, c); }
    Result<joinOutcome> addDevice(const deviceRecord& d, bool r, int64_t max) override {
        return s_->addDevice(d, r, max);
    }
    Result<std::optional<deviceRecord>> findDevice(const std::string& id) override { return s_->findDevice(id); }
    // In the calls that take `done`, the callback is handed on to the inner store and never called
    // here.
    void touchDevice(std::string id, int64_t now, bool poll, storeDone<void> done) override {
        s_->touchDevice(std::move(id), now, poll, std::move(done));
    }
    Result<std::vector<deviceRecord>> listDevices(const std::string& m, bool revoked) override {
        return s_->listDevices(m, revoked);
    }
    Result<bool> revokeDevice(const std::string& id, int64_t now) override { return s_->revokeDevice(id, now); }
    void submitJob(jobRecord rec, queueBounds b, storeDone<submitOutcome> done) override {
        s_->submitJob(std::move(rec), b, std::move(done));
    }
    void takeJob(std::string m, std::string a, int64_t now, int64_t nb, storeDone<std::optional<Job>> done) override {
        s_->takeJob(std::move(m), std::move(a), now, nb, std::move(done));
    }
    Result<bool> releaseJob(const std::string& id, const std::string& m, const std::string& a, int64_t now) override {
        return s_->releaseJob(id, m, a, now);
    }
    Result<std::optional<jobRecord>> findJob(const std::string& id) override { return s_->findJob(id); }
    void saveResult(std::string id, std::string m, std::string a, SubmitResultRequest r, int64_t now,
                    storeDone<resultOutcome> done) override {
        s_->saveResult(std::move(id), std::move(m), std::move(a), std::move(r), now, std::move(done));
    }
    Result<progressAnswer> addProgress(const std::string& id, const std::string& m, const std::string& a,
                                       const ProgressPost& p, int64_t max, int64_t now) override {
        return s_->addProgress(id, m, a, p, max, now);
    }
    Result<std::optional<progressRead>> readProgress(const std::string& id, const std::string& m, const std::string& d,
                                                     int64_t after, size_t max) override {
        return s_->readProgress(id, m, d, after, max);
    }
    Result<cancelOutcome> cancelJob(const std::string& id, const std::string& m, const std::string& d,
                                    const std::string& proof, int64_t now) override {
        return s_->cancelJob(id, m, d, proof, now);
    }
    Result<messageAnswer> addJobMessage(const std::string& id, const std::string& m, const std::string& d,
                                        const std::string& msg, messageBounds b) override {
        return s_->addJobMessage(id, m, d, msg, b);
    }
    Result<messagesRead> readJobMessages(const std::string& id, const std::string& m, const std::string& a,
                                         int64_t after, size_t max) override {
        return s_->readJobMessages(id, m, a, after, max);
    }
    Result<sweepCounts> sweep(int64_t now, int64_t rb, int64_t qb, int64_t fb) override {
        return s_->sweep(now, rb, qb, fb);
    }

private:
    std::unique_ptr<relayStore> s_;
};

// Two relays' APIs over one store.
class SharedJoinCounts : public ::testing::Test {
protected:
    void SetUp() override {
        auto inner = sqliteStore::open((tmp / "relay.db").string());
        ASSERT_TRUE(inner) << inner.error().message();
        store = std::make_unique<sharedCountsStore>(std::move(*inner));
        // The mesh holds the hash of the code, while join() sends the code itself.
        ASSERT_TRUE(store->createMesh("m1", {sha256("right-code"), ""}, 1));
        // Even, so that two relays taking turns get two failures each, which is below the limit
        // for either alone.
        limits.maxFailedJoins = 4;
        relays = std::make_unique<test::inProcessRelays>(*store, limits, 2);
    }

    // The status of a client's join through relay `relay` from `addr`.
    int join(int relay, const std::string& addr, const std::string& code) {
        auto res = relays->join(relay, "m1", code, "remote", addr);
        lastBody = res.body;
        return res.status;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // relays go before the store they refer to, and the store before the folder its database lies
    // in.
    test::TempDir tmp;
    std::unique_ptr<sharedCountsStore> store;
    apiLimits limits;
    std::unique_ptr<test::inProcessRelays> relays;
    std::string lastBody;
};

TEST_F(SharedJoinCounts, TriesSpreadOverTwoRelaysAreCountedTogether) {
    // Relays 0, 1, 0, 1 each answer 403 for the wrong code; a 429 here would mean the block came
    // too early.
    for (int i = 0; i < limits.maxFailedJoins; ++i) ASSERT_EQ(join(i % 2, "203.0.113.9", "guess"), 403) << i;
    // Each relay alone has seen two failures: only the shared count refuses.
    EXPECT_EQ(join(0, "203.0.113.9", "right-code"), 429);
    EXPECT_EQ(join(1, "203.0.113.9", "right-code"), 429);
    // A neighbouring address gets in with the same code, so the block belongs to the peer and not
    // to the mesh or the code.
    EXPECT_EQ(join(1, "203.0.113.10", "right-code"), 200) << lastBody;
}

TEST_F(SharedJoinCounts, TheStoreCountsPeersAsTheLimiterDoes) {
    struct {
        std::string addr, peer;
    } cases[] = {
        {"203.0.113.9", "203.0.113.9"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
    };
    // The first two addresses are one peer, which ends with two failures, and the /64 ends with
    // one, so no case reaches the limit of four.
    for (const auto& c : cases) {
        join(0, c.addr, "guess");
        // Locked only after the join and released at the end of each round, because joinBlocked
        // takes the same mutex.
        std::lock_guard lk(store->mu_);
        EXPECT_EQ(store->checked.back(), c.peer) << c.addr;
        EXPECT_EQ(store->counts.count(c.peer), 1u) << c.addr;
    }
    // Another address of the same /64 is the same peer, out of tries.
    for (int i = 1; i < limits.maxFailedJoins; ++i) join(1, "2001:db8:1:2:bbbb::7", "guess");
    // The table's one failure and the three from the loop make four, so even the right code from
    // an unused address is refused.
    EXPECT_EQ(join(0, "2001:db8:1:2:cccc::3", "right-code"), 429);
}

TEST_F(SharedJoinCounts, CountsThatCannotBeReadRefuseTheJoinRatherThanLetItTry) {
    store->failChecks = true;
    EXPECT_EQ(join(0, "203.0.113.9", "right-code"), 503);
    EXPECT_NE(lastBody.find("cannot check joins"), std::string::npos) << lastBody;
    // The refused join must not have left a device behind; this call reaches SQLite whatever
    // failChecks says.
    auto devices = store->listDevices("m1", false);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    store->failChecks = false;
    // The same address and code now succeed, so the failed check alone caused the 503.
    EXPECT_EQ(join(0, "203.0.113.9", "right-code"), 200) << lastBody;
}

// Here the two stores have no object in common, so a count can pass between them only through the
// database.
TEST(SharedJoinCountsOnPostgres, TriesSpreadOverTwoRelaysOnOneDatabaseAreCountedTogether) {
    if (!test::pgServer::available()) GTEST_SKIP() << "PostgreSQL server binaries are not installed (tools/deps)";
    const std::string db = test::pgServer::shared().freshDatabase();
    std::unique_ptr<relayStore> stores[2];
    for (auto& store : stores) {
        auto s = relayStore::open(db);
        ASSERT_TRUE(s) << s.error().message();
        store = std::move(*s);
    }
    // Created through the first store only; the second relay finds the mesh in the database.
    ASSERT_TRUE(stores[0]->createMesh("m1", {sha256("right-code"), ""}, 1));
    apiLimits limits;
    limits.maxFailedJoins = 4;
    // The relays get plain pointers; `stores` is declared earlier and so outlives them.
    test::inProcessRelays relays({stores[0].get(), stores[1].get()}, limits);
    for (int i = 0; i < limits.maxFailedJoins; ++i)
        ASSERT_EQ(relays.join(i % 2, "m1", "guess", "remote", "2001:db8::" + std::to_string(i + 1)).status, 403) << i;
    // The tries came from ::1 to ::4, and ::99 lies in the same /64, so it is refused on its first
    // try.
    EXPECT_EQ(relays.join(0, "m1", "right-code", "remote", "2001:db8::99").status, 429);
    EXPECT_EQ(relays.join(1, "m1", "right-code", "remote", "2001:db8::99").status, 429);
    // The fourth group differs, which makes this another /64 with no failures of its own.
    auto other = relays.join(1, "m1", "right-code", "remote", "2001:db8:0:1::1");
    EXPECT_EQ(other.status, 200) << other.body;
}

}  // namespace
}  // namespace korvane
