// The operator's commands, run as the real binary against the data folder
// of a running relay.
#include <gtest/gtest.h>

#include <algorithm>

#include "relay/relay_fixture.hpp"
#include "relay/store/sqlite_db.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using test::enrol;
using test::gotJob;
using test::jobOf;
using test::statusOf;

// Runs the operator's commands as separate processes and checks their exit codes, their output and
// what they change for devices and jobs. The fixture's mesh exists before the relay starts, so
// tests of bundles or command lines alone never call start(). The rotation and revocation tests
// enrol clients first, run a command and then call the relay with those clients' tokens, which
// shows that a running relay acts on the change without a restart.
class RelayCommands : public test::RelayTest {};

TEST_F(RelayCommands, MeshCreatePrintsTheClientsAndTheHomePCsCodesApart) {
    // The home bundle carries the agent code, whose first part is the
    // clients' code: the home PC can still make invites from it.
    auto home = DecodeBundle(mesh.homeBundle);
    auto clients = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(home.second && clients.second);
    EXPECT_EQ(clients.first.PairingCode, mesh.code);
    EXPECT_EQ(home.first.PairingCode, mesh.agentCode);
    // Two parts of the clients' code's length and one character between them: a code of 10
    // characters would give an agent code of 21.
    EXPECT_EQ(mesh.agentCode.size(), 2 * mesh.code.size() + 1);
    EXPECT_EQ(clientsPairingCode(mesh.agentCode), mesh.code);
    EXPECT_EQ(home.first.Server, clients.first.Server);
    EXPECT_EQ(home.first.MeshID, clients.first.MeshID);
    EXPECT_EQ(home.first.CertFingerprint, clients.first.CertFingerprint);
}

TEST_F(RelayCommands, RotatingTheCodeRefusesTheOldOneAndKeepsEnrolledDevices) {
    start();
    // Both devices join with the codes about to be replaced, so their later calls show that a
    // token outlives the code it came from.
    Client before = enrol(mesh.bundle, "remote", "laptop");
    Client home = enrol(mesh.homeBundle, "agent", "home");
    auto r = command({"mesh", "rotate-code", mesh.id});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string newCode = test::lineValue(r.out, "pairing code");
    std::string newBundle = test::lineValue(r.out, "bundle");
    std::string newHomeBundle = test::lineValue(r.out, "home bundle");
    EXPECT_NE(newCode, mesh.code);
    EXPECT_NE(test::lineValue(r.out, "agent code"), mesh.agentCode);
    EXPECT_EQ(test::lineValue(r.out, "mesh id"), mesh.id);

    // enrol throws when a join is refused, so these exceptions mean that neither old bundle admits
    // a new device.
    EXPECT_THROW(enrol(mesh.bundle, "remote", "stale"), std::runtime_error);
    EXPECT_THROW(enrol(mesh.homeBundle, "agent", "stale home"), std::runtime_error);
    Client after = enrol(newBundle, "remote", "tablet");
    EXPECT_EQ(statusOf(before.Devices()), "ok");
    EXPECT_EQ(statusOf(home.Devices()), "ok");
    EXPECT_EQ(DecodeBundle(newBundle).first.CertFingerprint, relay->fingerprint());
    EXPECT_THROW(enrol(newBundle, "agent", "intruder"), std::runtime_error);
    // `home` still holds the agent's seat, so the newcomer has to ask for replacement. Taking the
    // seat ends the old agent's token, hence the 401 below.
    Client newHome = enrol(newHomeBundle, "agent", "home again", /*replaceAgent=*/true);
    EXPECT_EQ(statusOf(home.Devices()), "401");

    // Exit code 1 is for a well-formed command that failed; a wrong command line gives 2.
    EXPECT_EQ(command({"mesh", "rotate-code", "no-such-mesh"}).code, 1);
}

// A mesh made before agent codes: its devices keep working and clients still
// join, but no device takes the agent's seat until the operator issues the
// mesh its first agent code.
TEST_F(RelayCommands, AMeshFromBeforeAgentCodesGetsItsFirstByRotation) {
    start();
    // The agent joins while its code still works; after the edit below only a rotation can let one
    // in.
    Client home = enrol(mesh.homeBundle, "agent", "home");
    relay->stop();
    // An empty hash: a blob in SQLite, bytea in PostgreSQL.
    EXPECT_EQ(storeValue(test::relayOnPostgres() ? "UPDATE meshes SET agent_hash=''::bytea"
                                                 : "UPDATE meshes SET agent_hash=x''"),
              "");
    start();
    EXPECT_EQ(statusOf(home.Devices()), "ok");
    Client laptop = enrol(mesh.bundle, "remote", "laptop");
    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    // Neither code may take the seat: an empty stored hash must not count as a match, nor as leave
    // to skip the check.
    for (const std::string& code : {mesh.code, mesh.agentCode}) {
        // Put together by hand because enrol would throw, and the test needs the error's status
        // and text.
        Client c;
        c.BaseURL = b.Server;
        c.MeshID = b.MeshID;
        c.CertFingerprint = b.CertFingerprint;
        // Replacement is requested so that the refusal cannot come from the seat being taken.
        auto joined = c.JoinReplacingAgent(code, "home again", "linux");
        ASSERT_FALSE(joined) << code;
        EXPECT_EQ(statusOf(std::optional<Error>(joined.error())), "403");
        if (code == mesh.code)
            EXPECT_NE(joined.error().message().find("this mesh has no agent code yet: its operator issues one with "
                                                    "korvane-relay mesh rotate-code"),
                      std::string::npos)
                << joined.error().message();
    }
    EXPECT_EQ(statusOf(home.Devices()), "ok");

    auto r = command({"mesh", "rotate-code", mesh.id});
    ASSERT_EQ(r.code, 0) << r.err;
    Client newHome = enrol(test::lineValue(r.out, "home bundle"), "agent", "home again", /*replaceAgent=*/true);
    EXPECT_EQ(statusOf(newHome.Devices()), "ok");
    EXPECT_EQ(statusOf(laptop.Devices()), "ok");
}

TEST_F(RelayCommands, RevokingADeviceStopsItsTokenAndFailsItsRunningJob) {
    start();
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    auto sub = remote.SubmitJob("p", "", "");
    // Polling makes the agent take the job. Revocation must then fail it, because a refused token
    // can no longer submit the result.
    ASSERT_TRUE(gotJob(agent.PollJob()));

    auto r = command({"device", "revoke", agent.DeviceID});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(statusOf(agent.Devices()), "401");
    Job j = jobOf(remote.GetJob(jobOf(sub).ID));
    EXPECT_EQ(j.Status, jobStatus::failed);
    EXPECT_EQ(j.Error, "provider did not answer");
    EXPECT_EQ(command({"device", "revoke", agent.DeviceID}).code, 1);  // already revoked

    auto list = command({"device", "list", "--mesh", mesh.id});
    ASSERT_EQ(list.code, 0) << list.err;
    // Cuts the listing from the id to the end of its line, so a state is looked up for that device
    // only. An unknown id gives an empty string, in which the searches below find nothing and
    // fail.
    auto lineOf = [&](const std::string& id) {
        auto p = list.out.find(id);
        return p == std::string::npos ? std::string() : list.out.substr(p, list.out.find('\n', p) - p);
    };
    EXPECT_NE(lineOf(agent.DeviceID).find("revoked"), std::string::npos) << list.out;
    EXPECT_NE(lineOf(remote.DeviceID).find("live"), std::string::npos) << list.out;
    // Tokens are stored only as hashes and never shown.
    EXPECT_EQ(list.out.find(remote.DeviceToken), std::string::npos);
}

TEST_F(RelayCommands, MeshListCountsLiveDevicesAndQueuedJobs) {
    start();
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    // The agent enrols but never polls, so both jobs stay queued.
    enrol(mesh.homeBundle, "agent", "home");
    remote.SubmitJob("a", "", "");
    remote.SubmitJob("b", "", "");
    auto r = command({"mesh", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto p = r.out.find(mesh.id);
    ASSERT_NE(p, std::string::npos) << r.out;
    std::string line = r.out.substr(p, r.out.find('\n', p) - p);
    // The last two columns are the live devices and the queued jobs, both 2 here. The spaces are
    // part of the match, so new column widths need a change here too.
    EXPECT_TRUE(line.ends_with(" 2        2")) << line;
}

TEST_F(RelayCommands, CommandLineErrors) {
    // Help exits with 0, a refused command line with 2, and a command that was understood but
    // could not be carried out with 1. Some rows break a relation between options: 11 queued jobs
    // per device cannot fit in 10 overall.
    struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"mesh"}, 2},
        {{"mesh", "create", "--bogus", "1"}, 2},
        {{"mesh", "create", "--addr", "1.2.3.4:5"}, 2},  // serve's option
        {{"serve", "--poll-wait", "26s"}, 2},
        {{"serve", "--poll-wait", "soon"}, 2},
        {{"serve", "--addr", "127.0.0.1"}, 2},
        {{"serve", "--cert", "c.pem"}, 2},
        {{"serve", "--max-queued-jobs", "0"}, 2},
        {{"serve", "--max-queued-per-device", "0"}, 2},
        {{"serve", "--max-queued-jobs", "10", "--max-queued-per-device", "11"}, 2},
        {{"serve", "--max-devices", "-1"}, 2},
        {{"serve", "--io-threads", "0"}, 2},
        {{"serve", "--io-threads", "257"}, 2},
        {{"serve", "--max-connections-per-address", "many"}, 2},
        {{"mesh", "create", "--public-url", "http://plain.example:8788"}, 1},
        {{"device", "revoke", "no-such-device"}, 1},
    };
    for (const auto& c : cases) {
        auto r = command(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.code, c.code) << joined << "\n" << r.err;
    }
    // The refused mesh create left no mesh behind: only the fixture's is listed.
    auto list = command({"mesh", "list"});
    // A leftover mesh would add a row and raise the count to 3.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
}

}  // namespace
}  // namespace korvane
