// What outlives a request: restarts, shutdown with work in flight, expiry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results

class RelayLifecycle : public test::RelayTest {};

// Reads the job until `done` holds for it, within a bound.
template <class Pred>
Job waitForJob(const Client& c, const std::string& id, Pred done, std::string* lastErr = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    Job j;
    while (std::chrono::steady_clock::now() < until) {
        auto got = c.GetJob(id);
        if (lastErr) *lastErr = errorOf(got) ? errorOf(got)->message() : "";
        j = jobOf(got);
        if (done(got)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return j;
}

TEST_F(RelayLifecycle, AHeldPollEndsEmptyOnSIGTERMAndTheRelayExitsCleanly) {
    start({"--poll-wait", "20s"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    pollResult held;
    std::thread poller([&] { held = agent.PollJob(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(relay->stop(), 0);
    poller.join();
    EXPECT_FALSE(gotJob(held));
    EXPECT_FALSE(errorOf(held)) << errorOf(held)->message();
    EXPECT_NE(relay->log().find("\"event\":\"stopped\""), std::string::npos);
}

TEST_F(RelayLifecycle, JobsQueuedBeforeAStopAreHandedOutInOrderAfterTheStart) {
    start();
    std::string firstFingerprint = relay->fingerprint();
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    std::vector<std::string> ids;
    for (const char* p : {"one", "two", "three"}) ids.push_back(jobOf(remote.SubmitJob(p, "", "")).ID);
    EXPECT_EQ(relay->stop(), 0);
    relay.reset();
    start();
    EXPECT_EQ(relay->fingerprint(), firstFingerprint);  // the kept certificate, so pins hold
    auto devices = remote.Devices();                    // tokens still valid
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_EQ(devices->size(), 2u);
    for (size_t i = 0; i < ids.size(); ++i) {
        auto polled = agent.PollJob();
        ASSERT_TRUE(gotJob(polled)) << i;
        EXPECT_EQ(jobOf(polled).ID, ids[i]);
    }
    EXPECT_FALSE(gotJob(agent.PollJob()));
}

TEST_F(RelayLifecycle, ExpiryFailsUnansweredAndUnclaimedJobsThenDeletesThem) {
    start({"--poll-wait", "200ms", "--running-timeout", "1s", "--queued-timeout", "2s", "--retention", "3s",
           "--sweep-interval", "100ms"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    auto taken = remote.SubmitJob("taken, never answered", "", "");
    ASSERT_TRUE(gotJob(agent.PollJob()));
    // The first lease that runs out queues the job again; the second hand-out is its last.
    bool takenAgain = false;
    for (int i = 0; i < 50 && !takenAgain; ++i) takenAgain = jobOf(agent.PollJob()).ID == jobOf(taken).ID;
    ASSERT_TRUE(takenAgain);
    auto waiting = remote.SubmitJob("never taken", "", "");
    ASSERT_FALSE(errorOf(waiting));

    auto finished = [](const Result<Job>& o) { return jobOf(o).Status == jobStatus::failed; };
    Job t = waitForJob(remote, jobOf(taken).ID, finished);
    EXPECT_EQ(t.Status, jobStatus::failed);
    EXPECT_EQ(t.Error, "provider did not answer");
    EXPECT_FALSE(t.FinishedAt.isZero());
    Job w = waitForJob(remote, jobOf(waiting).ID, finished);
    EXPECT_EQ(w.Status, jobStatus::failed);
    EXPECT_EQ(w.Error, "no provider picked up the job");

    // An answer after the expiry is refused.
    SubmitResultRequest late;
    late.Output = "too late";
    EXPECT_EQ(statusOf(agent.SubmitResult(jobOf(taken).ID, late, "")), "409");

    std::string err;
    waitForJob(
        remote, jobOf(taken).ID, [](const Result<Job>& o) { return errorOf(o).has_value(); }, &err);
    EXPECT_NE(err.find("404"), std::string::npos) << err;
}

// The I/O threads are the machine's unless the operator sets them: the
// threads the relay runs differ by exactly the count asked for.
TEST_F(RelayLifecycle, TheIOThreadsAreAsManyAsAsked) {
    auto threadsOf = [](pid_t pid) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
            ++n;
        return n;
    };
    std::map<int, size_t> threads;
    for (int io : {3, 7}) {
        start({"--io-threads", std::to_string(io)});
        // The threads start once the relay says it listens; an answered
        // request means they run, and the count then holds still.
        enrol(mesh.bundle, "remote", "laptop");
        size_t n = threadsOf(relay->pid());
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            size_t again = threadsOf(relay->pid());
            if (again == n) break;
            n = again;
        }
        threads[io] = n;
        EXPECT_NE(relay->log().find("\"io_threads\":" + std::to_string(io)), std::string::npos);
        ASSERT_EQ(relay->stop(), 0);
        relay.reset();
    }
    EXPECT_EQ(threads[7] - threads[3], 4u);
    start();
    enrol(mesh.bundle, "remote", "tablet");  // the start line is written before the first answer
    unsigned cores = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
    EXPECT_NE(relay->log().find("\"io_threads\":" + std::to_string(cores)), std::string::npos) << relay->log();
}

TEST_F(RelayLifecycle, SecondRelayOnTheSamePortFailsToStart) {
    start();
    // Without SO_REUSEPORT the kernel refuses the second listener.
    EXPECT_THROW(test::relayProcess(dataDir(), port), std::runtime_error);
    Client agent = enrol(mesh.homeBundle, "agent", "home");  // the first one still serves
    EXPECT_FALSE(agent.DeviceID.empty());
}

// serve stops before it listens when its data cannot be written, and says
// where and why.
TEST_F(RelayLifecycle, ServeRefusesADataFolderOrDatabaseItCannotWrite) {
    namespace fs = std::filesystem;
    const fs::path data = dataDir();
    const std::string underFile = (tmp / "plain" / "data").string();
    struct {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
        std::string dataArg;
        std::string named;        // the path the message names
        std::string cause;        // and what it says of it
        bool asRoot;              // root ignores permission bits
        bool sqliteFile = false;  // about the SQLite file, which a run on PostgreSQL has not
    } cases[] = {
        {"read-only folder", [&] { fs::permissions(data, fs::perms(0500)); },
         [&] { fs::permissions(data, fs::perms(0700)); }, data.string(), data.string(), "Permission denied", false},
        // procfs takes no new file from anyone, root included.
        {"folder that takes no file", [] {}, [] {}, "/proc/self", "/proc/self", "cannot be written", true},
        {"folder below a file", [&] { test::writeFile(tmp / "plain", "x"); }, [] {}, underFile, underFile,
         "Not a directory", true},
        {"journal that cannot be made", [&] { fs::create_directory(data / "relay.db-wal"); },
         [&] { fs::remove(data / "relay.db-wal"); }, data.string(), (data / "relay.db").string(), "unable to open",
         true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if ((!c.asRoot && geteuid() == 0) || (c.sqliteFile && test::relayOnPostgres())) continue;
        c.spoil();
        auto r = runRelayCommand({"serve", "--data", c.dataArg, "--addr", "127.0.0.1:" + std::to_string(port)},
                                 scratch());
        c.mend();
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    }
    start();  // mended, the same folder serves
}

// serve stops before it listens on a database it cannot reach or whose
// schema is newer than it knows, and says which server and why, never the
// password in the URL.
TEST_F(RelayLifecycle, ServeRefusesADatabaseItCannotReachOrANewerOne) {
    if (!test::pgServer::available()) GTEST_SKIP() << "no PostgreSQL server installed (tools/deps)";
    auto& server = test::pgServer::shared();
    const std::string newer = server.freshDatabase();
    ASSERT_EQ(runRelayCommand({"mesh", "list", "--data", dataDir(), "--store", newer}, scratch()).code, 0);
    const std::string name = newer.substr(newer.rfind('/') + 1);
    server.psql(name, "UPDATE schema_version SET version = version + 1");
    const int closed = test::freePort();
    const struct {
        std::string store;
        std::string says;
    } cases[] = {
        {"postgres://relay:hunter2-secret@127.0.0.1:" + std::to_string(closed) + "/relay",
         "cannot reach the database at 127.0.0.1:" + std::to_string(closed) + "/relay"},
        {newer, "at 127.0.0.1:" + std::to_string(server.port()) + "/" + name + " was made by a newer korvane-relay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto r = runRelayCommand(
            {"serve", "--data", dataDir(), "--store", c.store, "--addr", "127.0.0.1:" + std::to_string(port)},
            scratch());
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace korvane
