// Two relays' APIs, each with a PostgreSQL store and a signal bus of its own
// on one database: what a request to relay A stores wakes the poll or read
// that relay B holds, well before that hold would end by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "protocol/secrets.hpp"
#include "relay/in_process_relays.hpp"
#include "relay/store/store.hpp"
#include "testlib/pg_server.hpp"

namespace korvane {
namespace {

using namespace relay;
using namespace std::chrono_literals;

// Far beyond a wake-up through the bus, far short of the hold.
constexpr auto kWoken = 3s;

class CrossRelayWake : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::pgServer::available()) GTEST_SKIP() << "PostgreSQL server binaries are not installed (tools/deps)";
        const std::string db = test::pgServer::shared().freshDatabase();
        for (auto& store : stores) {
            auto s = relayStore::open(db);
            ASSERT_TRUE(s) << s.error().message();
            store = std::move(*s);
        }
        ASSERT_TRUE(stores[0]->createMesh("m1", {sha256("clients"), sha256("owner")}, 1));
        apiLimits limits;
        limits.pollWait = 10s;
        relays = std::make_unique<test::inProcessRelays>(std::vector{stores[0].get(), stores[1].get()}, limits);
        for (size_t i = 0; i < 2; ++i) {
            auto bus = openPgSignalBus(db);
            ASSERT_TRUE(bus) << bus.error().message();
            buses.push_back(std::move(*bus));
            relays->signals(i).attach(*buses.back());
        }
        agent = relays->enrol(0, "m1", "owner", "agent");
        other = relays->enrol(0, "m1", "owner", "agent");
        remote = relays->enrol(1, "m1", "clients", "remote");
    }
    void TearDown() override {
        for (auto& b : buses) b->stop();
    }

    // A job `remote` submitted through relay A, and one `agent` took there.
    std::string queuedJob() {
        auto sub = relays->send(0, "POST", "/v1/jobs", &remote, Json{{"prompt", "hello"}}).get();
        EXPECT_EQ(sub.status, 200) << sub.body;
        return (*parseJSONStrict(sub.body))["id"].get<std::string>();
    }
    std::string runningJob() {
        queuedJob();
        auto taken = relays->send(0, "GET", "/v1/agent/poll", &agent).get();
        EXPECT_EQ(taken.status, 200) << taken.body;
        return (*parseJSONStrict(taken.body))["id"].get<std::string>();
    }
    // How a request held on B ended: its status and body, or "not woken".
    static std::string endOf(std::future<httpResponse>& held) {
        if (held.wait_for(kWoken) != std::future_status::ready) return "not woken";
        auto res = held.get();
        return std::to_string(res.status) + " " + res.body;
    }

    std::unique_ptr<relayStore> stores[2];
    std::unique_ptr<test::inProcessRelays> relays;
    std::vector<std::unique_ptr<signalBus>> buses;
    test::apiDevice agent, other, remote;
};

TEST_F(CrossRelayWake, ASubmissionAndAHandBackOnAWakeAPollHeldOnB) {
    auto held = relays->send(1, "GET", "/v1/agent/poll", &other);
    std::this_thread::sleep_for(200ms);  // past its first, empty look
    auto sub = relays->send(0, "POST", "/v1/jobs", &remote, Json{{"prompt", "first"}}).get();
    ASSERT_EQ(sub.status, 200) << sub.body;
    EXPECT_NE(endOf(held).find("\"prompt\":\"first\""), std::string::npos);

    // Now `agent` takes a job on A and gives it back: B's held poll gets it.
    auto id = runningJob();
    held = relays->send(1, "GET", "/v1/agent/poll", &other);
    std::this_thread::sleep_for(200ms);
    auto back = relays->send(0, "POST", "/v1/agent/jobs/" + id + "/release", &agent).get();
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_NE(endOf(held).find(id), std::string::npos);
}

TEST_F(CrossRelayWake, AChunkAnAnswerACancelAndAClientMessageOnAWakeReadsHeldOnB) {
    struct step {
        const char* what;
        bool messages;  // the agent's read of client messages, else the client's read of progress
        // A running job; else one left queued (a cancel of a running job only
        // marks it, which a progress read does not answer for).
        bool running;
        std::function<void(const std::string& id)> act;
        std::string expect;
    } steps[] = {
        {"chunk", false, true,
         [&](const std::string& id) {
             relays->send(0, "POST", "/v1/agent/jobs/" + id + "/progress", &agent, Json{{"seq", 1}, {"chunk", "c1"}})
                 .get();
         },
         "\"chunk\":\"c1\""},
        {"answer", false, true,
         [&](const std::string& id) {
             relays->send(0, "POST", "/v1/agent/jobs/" + id + "/result", &agent, Json{{"output", "done"}}).get();
         },
         "\"status\":\"done\""},
        {"cancel", false, false,
         [&](const std::string& id) { relays->send(0, "POST", "/v1/jobs/" + id + "/cancel", &remote).get(); },
         "\"status\":\"failed\""},
        {"client message", true, true,
         [&](const std::string& id) {
             relays->send(0, "POST", "/v1/jobs/" + id + "/messages", &remote, Json{{"message", "m1"}}).get();
         },
         "\"message\":\"m1\""},
    };
    for (const auto& s : steps) {
        auto id = s.running ? runningJob() : queuedJob();
        auto held = s.messages ? relays->send(1, "GET", "/v1/agent/jobs/" + id + "/messages", &agent)
                               : relays->send(1, "GET", "/v1/jobs/" + id + "/progress", &remote);
        std::this_thread::sleep_for(200ms);
        s.act(id);
        auto end = endOf(held);
        EXPECT_NE(end.find(s.expect), std::string::npos) << s.what << ": " << end;
        // The job out of the way of the next step's poll.
        if (s.running) relays->send(0, "POST", "/v1/agent/jobs/" + id + "/result", &agent, Json{{"output", "x"}}).get();
    }
}

}  // namespace
}  // namespace korvane
