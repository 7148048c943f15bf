// A relay serving as a role that may only read and write rows, the schema
// made and owned by another, as docs/relay-scaling.md tells operators to run it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "relay/cluster/skip_without_postgres.hpp"
#include "relay/relay_cluster.hpp"
#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;

TEST(RelayRoles, ARelayServesAsARoleThatCreatesNothing) {
    SKIP_WITHOUT_POSTGRES();
    // The schema is made by mesh create, as its owner; the sweep runs often,
    // so that its writes run as the role too.
    relayCluster cluster(2, {"--poll-wait", "2s", "--sweep-interval", "100ms"});
    const std::string url = cluster.store(), db = url.substr(url.rfind('/') + 1);
    const std::string role = "relay_rw_" + db;
    pgServer::shared().psql(db, "CREATE ROLE " + role +
                                    " LOGIN;"
                                    "GRANT CONNECT ON DATABASE " +
                                    db + " TO " + role +
                                    ";"
                                    "GRANT USAGE ON SCHEMA public TO " +
                                    role +
                                    ";"
                                    "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " +
                                    role +
                                    ";"
                                    "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO " +
                                    role + ";");
    const std::string asRole = "postgres://" + role + "@127.0.0.1:" + std::to_string(pgServer::shared().port()) + "/" +
                               db;
    cluster.relay(1).stop();
    ASSERT_NO_THROW(cluster.start(1, asRole));

    // A whole round trip through it.
    Client agent = cluster.enrolOn(1, cluster.mesh().homeBundle, "agent", "home-pc");
    Client remote = cluster.enrolOn(0, cluster.mesh().bundle, "remote", "laptop");
    Job job = takenJob(cluster.through(1, remote), agent, "as the relays' role");
    SubmitResultRequest res;
    res.Output = "answered";
    ASSERT_TRUE(agent.SubmitResult(job.ID, res, job.FromPublicKey));
    auto got = remote.GetJob(job.ID);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Status, jobStatus::done);
    EXPECT_EQ(got->Output, "answered");
    EXPECT_EQ(cluster.value("SELECT COUNT(*) FROM jobs WHERE status = 'done'"), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few sweeps
    EXPECT_EQ(cluster.relay(1).log().find("permission denied"), std::string::npos) << cluster.relay(1).log();
}

}  // namespace
}  // namespace korvane
