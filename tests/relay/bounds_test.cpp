// What one member of a mesh can make the relay hold: queued jobs and device
// rows, each bounded so that it cannot crowd out the other members, and
// revoked devices that do not stay for ever.
#include <gtest/gtest.h>

#include <thread>

#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results

class RelayBounds : public test::RelayTest {};

TEST_F(RelayBounds, OneDeviceFillsOnlyItsShareOfTheQueue) {
    // A mesh queue of 40 gives each device a share of 4.
    start({"--poll-wait", "500ms", "--max-queued-jobs", "40"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client flooder = enrol(mesh.bundle, "remote", "flooder");
    Client honest = enrol(mesh.bundle, "remote", "laptop");

    std::vector<std::string> flooded;
    std::optional<Error> refused;
    for (int i = 0; i < 60 && !refused; ++i) {
        auto sub = flooder.SubmitJob("flood " + std::to_string(i), "", "");
        if (errorOf(sub)) refused = errorOf(sub);
        else flooded.push_back(jobOf(sub).ID);
    }
    EXPECT_EQ(flooded.size(), 4u);
    ASSERT_TRUE(refused);
    EXPECT_EQ(statusOf(refused), "429");
    EXPECT_NE(refused->message().find("this device's share of the mesh's queue"), std::string::npos)
        << refused->message();

    auto mine = honest.SubmitJob("my own question", "", "");
    ASSERT_FALSE(errorOf(mine)) << errorOf(mine)->message();

    // Nothing accepted was lost: every job reaches the agent in its order,
    // and a share taken off the queue can be used again.
    std::vector<std::string> expected = flooded;
    expected.push_back(jobOf(mine).ID);
    for (const auto& id : expected) {
        auto polled = agent.PollJob();
        ASSERT_TRUE(gotJob(polled)) << id;
        EXPECT_EQ(jobOf(polled).ID, id);
    }
    EXPECT_FALSE(errorOf(flooder.SubmitJob("once more", "", "")));
}

TEST_F(RelayBounds, AFullMeshRefusesTheNextJoinUntilADeviceIsRevoked) {
    start();
    std::vector<Client> members;
    members.push_back(enrol(mesh.homeBundle, "agent", "home"));
    for (int i = 1; i < 64; ++i) members.push_back(enrol(mesh.bundle, "remote", "device " + std::to_string(i)));

    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    Client extra;
    extra.BaseURL = b.Server;
    extra.MeshID = b.MeshID;
    extra.CertFingerprint = b.CertFingerprint;
    auto refused = extra.Join(b.PairingCode, "one too many", "remote", "linux");
    ASSERT_FALSE(refused);
    EXPECT_EQ(statusOf(refused), "409");
    EXPECT_NE(refused.error().message().find("this mesh already has 64 devices"), std::string::npos)
        << refused.error().message();
    auto listed = members[0].Devices();
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), 64u);

    // A refusal for a full mesh is no failed join: the address is not blocked.
    ASSERT_EQ(command({"device", "revoke", members[5].DeviceID}).code, 0);
    auto joined = extra.Join(b.PairingCode, "in its place", "remote", "linux");
    EXPECT_TRUE(joined) << joined.error().message();
    EXPECT_TRUE(members[6].Devices());
}

TEST_F(RelayBounds, RevokedDevicesAreDeletedAfterTheRetention) {
    start({"--poll-wait", "200ms", "--retention", "1s", "--sweep-interval", "100ms"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client gone = enrol(mesh.bundle, "remote", "lost laptop");
    ASSERT_EQ(command({"device", "revoke", gone.DeviceID}).code, 0);
    EXPECT_EQ(statusOf(gone.Devices()), "401");

    bool deleted = false;
    for (int i = 0; i < 100 && !deleted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        deleted = command({"device", "list"}).out.find(gone.DeviceID) == std::string::npos;
    }
    EXPECT_TRUE(deleted);
    // A live device idle for longer than the retention stays.
    auto list = command({"device", "list"});
    EXPECT_NE(list.out.find(agent.DeviceID), std::string::npos) << list.out;
    EXPECT_TRUE(agent.Devices());
    EXPECT_EQ(statusOf(gone.Devices()), "401");
    EXPECT_NE(relay->log().find("\"devices_deleted\":1"), std::string::npos);
}

}  // namespace
}  // namespace korvane
