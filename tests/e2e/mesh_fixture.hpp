// A home PC and a client PC (two state records, as two korvane processes hold
// them) and the real korvane-relay on 127.0.0.1, for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "app/state.hpp"
#include "base/fspath.hpp"
#include "base/json.hpp"
#include "relay/relay_process.hpp"
#include "testlib/pg_server.hpp"
#include "testlib/testlib.hpp"

namespace korvane::test {

using namespace std::chrono_literals;

// Short pauses, so that loops notice a stop and a new job soon.
inline stateTuning meshTuning() {
    stateTuning t;
    t.provider.pauseAfterEmptyPoll = 200ms;
    t.provider.pauseAfterFailedPoll = 300ms;
    return t;
}

inline std::shared_ptr<state> makeState(const std::filesystem::path& cfg, stateTuning tuning = meshTuning()) {
    appConfig c;
    c.DefaultBackend = "claude";
    return std::make_shared<state>(stateSetup{fromPath(cfg), c, {}, std::move(tuning)});
}

inline void writeTool(const std::filesystem::path& p, const std::string& body) {
    test::writeFile(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

// Waits (bounded) until `cond` holds.
template <class F>
inline bool eventually(F cond, std::chrono::milliseconds bound = 20s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// KORVANE_TEST_RELAY_STORE=postgres runs the relay on a fresh database of
// the program's own PostgreSQL instead of its SQLite file: the arguments
// that tell the relay and its commands so.
inline std::vector<std::string> relayStoreArgs() {
    const char* store = std::getenv("KORVANE_TEST_RELAY_STORE");
    if (!store || std::string(store) != "postgres") return {};
    return {"--store", test::pgServer::shared().freshDatabase()};
}

class meshTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    int port = test::freePort();
    std::string data = fromPath(tmp / "relay");
    test::meshInfo mesh;
    std::vector<std::string> store = relayStoreArgs();
    std::unique_ptr<test::relayProcess> relay;
    std::shared_ptr<state> home, client;
    stateTuning homeTuning = meshTuning();  // a test may change it before SetUp
    std::filesystem::path bin = tmp / "bin";
    std::string work = fromPath(tmp / "work");
    test::ScopedEnv path{"PATH", (fromPath(tmp / "bin") + ":/usr/bin:/bin").c_str()};

    void SetUp() override {
        std::filesystem::create_directories(tmp / "work" / "sub");
        std::filesystem::create_directories(bin);
        mesh = test::createMesh(data, "https://127.0.0.1:" + std::to_string(port), fromPath(tmp.path()), store);
        startRelay();
        home = makeState(tmp / "home" / "config.json", homeTuning);
        client = makeState(tmp / "client" / "config.json");
    }
    void TearDown() override {
        if (!home) return;  // SetUp failed before the states were made
        home->stopProvider();
        home.reset();  // waits for the loop; the relay's short poll keeps that quick
        client.reset();
    }
    // How long the relay holds a poll; short, so that loops notice a stop soon.
    std::string pollWait = "300ms";
    void startRelay() {
        std::vector<std::string> args{"--poll-wait", pollWait};
        args.insert(args.end(), store.begin(), store.end());
        relay = std::make_unique<test::relayProcess>(data, port, args);
    }
    // An operator command against the relay's data, wherever it keeps them.
    test::commandResult relayCommand(std::vector<std::string> args) {
        args.insert(args.end(), {"--data", data});
        args.insert(args.end(), store.begin(), store.end());
        return test::runRelayCommand(args, fromPath(tmp.path()));
    }

    void enrolBoth(const std::string& backend = "") {
        auto h = home->enroll({"provider", "", "", mesh.homeBundle, "home-pc", work, backend, ""});
        ASSERT_TRUE(h) << h.error().message();
        auto c = client->enroll({"consumer", "", "", mesh.bundle, "laptop", "", "", ""});
        ASSERT_TRUE(c) << c.error().message();
    }

    // The home PC enrolled through `homeBundle` and running (with the mock
    // agent, or the tools the jobs name), and the client enrolled with its
    // invite, so that the client's jobs are signed.
    void enrolTrusted(const std::string& homeBundle, bool mock = true) {
        auto h = home->enroll({"provider", "", "", homeBundle, "home-pc", work, "", ""});
        ASSERT_TRUE(h) << h.error().message();
        // Running before the client enrols, so that its introduction is taken at once.
        ASSERT_TRUE(home->startProvider(mock));
        auto inv = home->createInvite();
        ASSERT_TRUE(inv) << inv.error().message();
        auto c = client->enroll({"consumer", "", "", inv->text, "laptop", "", "", ""});
        ASSERT_TRUE(c) << c.error().message();
    }

    // The client's open requests of job `id`, and the first once it is there.
    std::vector<openApproval> openOf(const std::string& id) {
        std::vector<openApproval> out;
        for (const auto& a : client->snapshot().approvals)
            if (a.jobID == id) out.push_back(a);
        return out;
    }
    // The job's first open request, read as a face reads a job it shows:
    // held reads of its transcript.
    std::optional<openApproval> waitingIn(const std::string& id, std::chrono::milliseconds bound = 30s) {
        const auto until = std::chrono::steady_clock::now() + bound;
        int64_t after = 0;
        while (std::chrono::steady_clock::now() < until) {
            auto read = client->watchJob(id, after);
            if (!read) return std::nullopt;
            if (!read->approvals.empty()) return read->approvals.front();
            if (read->job.Status == jobStatus::done || read->job.Status == jobStatus::failed) return std::nullopt;
            if (read->progressSeq == after) std::this_thread::sleep_for(50ms);
            after = read->progressSeq;
        }
        return std::nullopt;
    }

    // Asks and follows the job until it ends (bounded), as the page does.
    Job ask(const std::string& prompt, const std::string& cwd = "", const std::string& backend = "") {
        return askIn("", prompt, cwd, backend).first;
    }
    // The same within `conversation` ("" for a new one); the job as it ended
    // and the conversation it went into.
    std::pair<Job, std::string> askIn(const std::string& conversation, const std::string& prompt,
                                      const std::string& cwd = "", const std::string& backend = "") {
        auto submitted = client->submitAsk(prompt, cwd, backend, conversation);
        EXPECT_TRUE(submitted) << submitted.error().message();
        if (!submitted) return {};
        return {ended(submitted->job.ID, 60s), submitted->conversation};
    }

    // The client's job once it has ended, or as last read after `bound`.
    Job ended(const std::string& id, std::chrono::milliseconds bound = 20s) {
        Job last;
        eventually(
            [&] {
                auto j = client->getJob(id);
                if (j) last = *j;
                return j && (j->Status == jobStatus::done || j->Status == jobStatus::failed);
            },
            bound);
        return last;
    }

    std::vector<std::string> logs(state& st) { return st.snapshot(viewLogs).logs; }
    size_t countLines(state& st, const std::string& part) {
        size_t n = 0;
        for (auto& l : logs(st)) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace korvane::test
