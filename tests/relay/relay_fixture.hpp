// A fixture with one mesh made by the operator command and the real relay
// serving it on a free 127.0.0.1 port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "relay/relay_process.hpp"
#include "relay/store/sqlite_db.hpp"
#include "testlib/testlib.hpp"
#include "testlib/relay_results.hpp"

namespace korvane::test {

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override { mesh = createMesh(dataDir(), url(), scratch()); }

    // Polls are held briefly unless a test asks for the real 20 seconds.
    void start(std::vector<std::string> extra = {"--poll-wait", "500ms"}) {
        relay = std::make_unique<relayProcess>(dataDir(), port, extra);
    }

    std::string dataDir() const { return (tmp.path() / "data").string(); }
    // The first column of the first row of `sql` run on the relay's
    // database, whichever store keeps it ("" for no row).
    std::string storeValue(const std::string& sql) const {
        if (relayOnPostgres()) {
            std::string out = pgServer::shared().psql(databaseOfDataDir(dataDir()), sql);
            while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
            return out.substr(0, out.find('\n'));
        }
        relay::sqliteDB db;
        if (!db.open(dataDir() + "/relay.db")) return "unreadable";
        auto st = db.prepare(sql);
        if (!st) return "unreadable";
        auto row = st->step();
        if (!row) return "unreadable";
        return *row ? st->text(0) : "";
    }
    std::string scratch() const { return tmp.path().string(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port); }
    commandResult command(std::vector<std::string> args) {
        args.push_back("--data");
        args.push_back(dataDir());
        return runRelayCommand(args, scratch());
    }

    TempDir tmp;
    int port = freePort();
    meshInfo mesh;
    std::unique_ptr<relayProcess> relay;
};

// A job `remote` submits for the mock and `agent` takes at once.
inline Job takenJob(const Client& remote, const Client& agent, const std::string& prompt) {
    auto sub = remote.SubmitJob(prompt, "", "mock");
    EXPECT_FALSE(errorOf(sub));
    auto polled = agent.PollJob();
    EXPECT_TRUE(gotJob(polled));
    EXPECT_EQ(jobOf(polled).ID, jobOf(sub).ID);
    return jobOf(polled);
}

// The relay's answer status of a failed request ("403"), "ok" for none, or
// the message of an error that never reached an answer.
inline std::string statusOf(const std::optional<Error>& e) {
    if (!e) return "ok";
    return e->kind() == errorKind::httpStatus ? std::to_string(e->httpStatus()) : e->message();
}
template <class T>
std::string statusOf(const Result<T>& r) {
    return r ? "ok" : statusOf(std::optional<Error>(r.error()));
}

}  // namespace korvane::test
