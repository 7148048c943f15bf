// Which listed device a client takes for its home PC, and what it then says
// of its presence: by the pinned id, by the pinned key for an invite without
// one, and never by "the newest agent" once pinned.
#include <gtest/gtest.h>

#include "app/client/presence.hpp"

namespace korvane {
namespace {

TEST(HomeDevice, APinnedClientGoesByItsPinAndNeverByTheNewestAgent) {
    // The relay's order: agents first, the newest first. "copy" joined after
    // the home PC and lists the home PC's (public) sealing key as its own.
    const std::vector<DeviceInfo> list{
        {"newest", "n", "agent", "linux", "K2"},
        {"copy", "c", "agent", "linux", "K1"},
        {"home", "h", "agent", "linux", "K1"},
        {"laptop", "l", "remote", "linux", "K9"},
    };
    const struct {
        homePin pin;
        const char* want;  // nullptr: none
    } cases[] = {
        {{}, "newest"},               // not pinned: as before
        {{"home", "K1"}, "home"},     // the invite's device
        {{"", "K1"}, "home"},         // an older invite: the oldest agent of the pinned key
        {{"gone", "K1"}, nullptr},    // the pinned device left: no other stands in
        {{"laptop", "K9"}, nullptr},  // a client is no home PC
        {{"", "K3"}, nullptr},
    };
    for (const auto& c : cases) {
        const DeviceInfo* found = findHome(list, c.pin);
        SCOPED_TRACE(c.pin.deviceID + "/" + c.pin.sealKey);
        if (!c.want) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->DeviceID, c.want);
        }
    }

    const Time now = Time::now();
    EXPECT_EQ(presenceFrom(list, false, now, {"gone", "K1"}).state, homeState::gone);
    EXPECT_EQ(presenceText(presenceFrom(list, false, now, {"gone", "K1"}), now),
              "the pinned home PC is no longer in this mesh: enrol again with a new invite from it");
    EXPECT_EQ(presenceFrom({list.back()}, false, now, {"home", "K1"}).state, homeState::none);
    EXPECT_EQ(presenceFrom(list, true, now, {"home", "K1"}).state, homeState::notRunning);
}

}  // namespace
}  // namespace korvane
