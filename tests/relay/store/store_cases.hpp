// What the store tests share: records to write, the writes that report
// through a completion as plain calls, and the fixture that runs a case
// against each store (a SQLite file, a fresh PostgreSQL database).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/timefmt.hpp"
#include "relay/store/store.hpp"
#include "testlib/pg_server.hpp"
#include "testlib/testlib.hpp"

namespace korvane {

inline relay::jobRecord newJob(const std::string& id, const std::string& mesh, const std::string& from) {
    relay::jobRecord rec;
    rec.job.ID = id;
    rec.job.MeshID = mesh;
    rec.job.FromDeviceID = from;
    rec.job.Prompt = "prompt of " + id;
    rec.job.Status = jobStatus::queued;
    rec.job.CreatedAt = Time::now().utc();
    return rec;
}

inline relay::deviceRecord newDevice(const std::string& id, const std::string& mesh, const std::string& role,
                                     int64_t createdAt = 1) {
    return relay::deviceRecord{id, mesh, id, role, "linux", "key of " + id, std::string(32, 'h'), createdAt, 1, 0, {}};
}

// "queued", "queueFull", … or the error's text.
inline std::string submit(relay::relayStore& s, relay::jobRecord rec, relay::queueBounds bounds = {1000, 1000}) {
    auto r = relay::waitFor<relay::submitOutcome>(
        [&](relay::storeDone<relay::submitOutcome> done) { s.submitJob(rec, bounds, done); });
    if (!r) return r.error().message();
    switch (*r) {
    case relay::submitOutcome::queued: return "queued";
    case relay::submitOutcome::queueFull: return "queueFull";
    case relay::submitOutcome::deviceShareFull: return "deviceShareFull";
    case relay::submitOutcome::noSuchAgent: return "noSuchAgent";
    }
    return "?";
}

// The id of the job handed to `agent`, "" for none, or the error's text.
inline std::string take(relay::relayStore& s, const std::string& mesh, const std::string& agent, int64_t now = 0) {
    if (now == 0) now = Time::now().unixNanos();
    auto r = relay::waitFor<std::optional<Job>>(
        [&](relay::storeDone<std::optional<Job>> done) { s.takeJob(mesh, agent, now, 0, done); });
    if (!r) return "error: " + r.error().message();
    return *r ? (*r)->ID : "";
}

struct storeKind {
    std::string name;
    bool postgres = false;
};

inline void PrintTo(const storeKind& k, std::ostream* os) { *os << k.name; }
inline std::string nameOf(const ::testing::TestParamInfo<storeKind>& info) { return info.param.name; }

class Store : public ::testing::TestWithParam<storeKind> {
protected:
    void SetUp() override {
        if (!GetParam().postgres) {
            location = (tmp / "relay.db").string();
            return;
        }
        if (!test::pgServer::available()) GTEST_SKIP() << "no PostgreSQL server installed (tools/deps)";
        location = test::pgServer::shared().freshDatabase();
    }

    std::unique_ptr<relay::relayStore> open() const {
        auto s = relay::relayStore::open(location);
        if (!s) throw std::runtime_error(s.error().message());
        return std::move(*s);
    }

    test::TempDir tmp;
    std::string location;
};

}  // namespace korvane
