// The details window's trust section and lower controls at several window sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "desktop/details_layout.hpp"

namespace korvane {
namespace {

bool overlap(const place& a, const place& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inTrustSection(controlId id) {
    using enum controlId;
    for (controlId t : {invite, inviteText, copyInvite, trustedClients, removeClient, homeCode, requireTrusted,
                        clientsState, pinnedHome})
        if (id == t) return true;
    return false;
}

TEST(DetailsLayout, FillsTheWindowBelowTheFixedPartWithoutOverlapsAndGivesTheThreadTheRoom) {
    struct size {
        int width, height;
    } sizes[] = {
        {detailsMinClientWidth, detailsMinClientHeight},
        {1600, 1200},
        {1004, 1000},
        {640, 480},  // smaller than laid out for: placed as for the smallest size
    };
    const detailsLayout smallest = layoutDetails(detailsMinClientWidth, detailsMinClientHeight);
    for (const size& s : sizes) {
        const detailsLayout l = layoutDetails(s.width, s.height);
        const int width = std::max(s.width, detailsMinClientWidth);
        const int height = std::max(s.height, detailsMinClientHeight);
        const auto places = l.byControl();
        for (size_t i = 0; i < places.size(); ++i) {
            const auto& [id, p] = places[i];
            const int name = static_cast<int>(id);
            EXPECT_GT(p.width, 0) << name << " at " << s.width << "x" << s.height;
            EXPECT_GT(p.height, 0) << name;
            EXPECT_GE(p.x, 16) << name;
            EXPECT_LE(p.x + p.width, width - 14) << name;
            if (inTrustSection(id)) {
                // Between the request history and the conversations, at every size.
                EXPECT_GE(p.y, detailsHistoryBottom) << name;
                EXPECT_LE(p.y + p.height, detailsTopBottom) << name;
                EXPECT_EQ(p.y, smallest.byControl()[i].second.y) << name;
            } else {
                EXPECT_GE(p.y, detailsTopBottom) << name;
            }
            EXPECT_LE(p.y + p.height, height) << name;
            for (size_t j = i + 1; j < places.size(); ++j)
                EXPECT_FALSE(overlap(p, places[j].second)) << name << " and " << static_cast<int>(places[j].first);
        }
        // The log ends at the bottom edge; what the window gains goes to the thread and the list.
        EXPECT_EQ(l.log.y + l.log.height, height - 10);
        EXPECT_EQ(l.thread.height - smallest.thread.height, height - detailsMinClientHeight);
        EXPECT_EQ(l.conversationList.height, l.thread.height);
        EXPECT_EQ(l.thread.x + l.thread.width, l.log.x + l.log.width);
        EXPECT_EQ(l.prompt.width, width - 32);
        std::set<controlId> ids;
        for (const auto& [id, p] : places) EXPECT_TRUE(ids.insert(id).second) << static_cast<int>(id) << " placed twice";
    }
    EXPECT_GE(smallest.thread.height, 150);
}

}  // namespace
}  // namespace korvane
