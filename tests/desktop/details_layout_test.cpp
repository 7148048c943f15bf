// The details and compact windows' layouts at several window sizes and DPIs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/compact_layout.hpp"
#include "desktop/details_layout.hpp"

namespace korvane {
namespace {

// Windows 10's frame of a sizeable window with a caption at 96 DPI, and its task bar.
constexpr extent kFrame96{16, 39};
constexpr int kTaskBar96 = 40;

bool overlap(const place& a, const place& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string at(int dpi, int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(dpi) + " DPI";
}

// Every place has a size, lies inside the client area and overlaps no other; no control twice.
void expectTidy(const std::vector<std::pair<controlId, place>>& places, int width, int height,
                const std::string& where) {
    std::set<controlId> ids;
    for (size_t i = 0; i < places.size(); ++i) {
        const auto& [id, p] = places[i];
        const int name = static_cast<int>(id);
        EXPECT_TRUE(ids.insert(id).second) << name << " placed twice, " << where;
        EXPECT_GT(p.width, 0) << name << ", " << where;
        EXPECT_GT(p.height, 0) << name << ", " << where;
        EXPECT_GE(p.x, 0) << name << ", " << where;
        EXPECT_GE(p.y, 0) << name << ", " << where;
        EXPECT_LE(p.x + p.width, width) << name << ", " << where;
        EXPECT_LE(p.y + p.height, height) << name << ", " << where;
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(overlap(p, places[j].second))
                << name << " and " << static_cast<int>(places[j].first) << ", " << where;
    }
}

// The places of the controls a layout shows.
std::vector<std::pair<controlId, place>> shown(const detailsLayout& l) {
    std::vector<std::pair<controlId, place>> out;
    for (const auto& [id, p] : l.byControl)
        if (l.shows(id)) out.emplace_back(id, p);
    return out;
}

TEST(DetailsLayout, PlacesEveryControlInsideTheWindowWithoutOverlapsAtEverySizeAndDpi) {
    for (int dpi : {96, 120, 144, 192}) {
        const int naturalW = scaledPx(detailsClientUnits.width, dpi),
                  naturalH = scaledPx(detailsClientUnits.height, dpi);
        const detailsLayout natural = layoutDetails(naturalW, naturalH, dpi);
        struct size {
            int width, height;
        } sizes[] = {{naturalW, naturalH},
                     {naturalW + 1, naturalH + 1},
                     {naturalW * 2, naturalH * 3 / 2},
                     {naturalW / 2, naturalH / 2}};  // smaller than laid out for: placed as at the natural size
        for (const size& s : sizes) {
            const std::string where = at(dpi, s.width, s.height);
            const detailsLayout l = layoutDetails(s.width, s.height, dpi);
            const int width = std::max(s.width, naturalW), height = std::max(s.height, naturalH);
            expectTidy(shown(l), width, height, where);
            EXPECT_EQ(l.byControl.size(), natural.byControl.size());
            // What the window gains goes to the thread, its list and the log; the ask form stays at the bottom.
            const place thread = l.of(controlId::thread), log = l.of(controlId::log), answer = l.of(controlId::answer);
            EXPECT_NEAR(log.y + log.height, height - scaledPx(10, dpi), 1) << where;
            EXPECT_NEAR(answer.y + answer.height, height - scaledPx(10, dpi), 1) << where;
            EXPECT_NEAR(thread.height - natural.of(controlId::thread).height, height - naturalH, 2) << where;
            EXPECT_NEAR(thread.width - natural.of(controlId::thread).width, width - naturalW, 2) << where;
            EXPECT_EQ(l.of(controlId::conversations).y + l.of(controlId::conversations).height, thread.y + thread.height)
                << where;
            for (controlId id : {controlId::ask, controlId::cancel, controlId::prompt})
                EXPECT_GT(l.of(id).y, thread.y + thread.height) << static_cast<int>(id) << ", " << where;
        }
        EXPECT_GE(natural.of(controlId::thread).height, scaledPx(120, dpi));
        EXPECT_GE(natural.of(controlId::log).height, scaledPx(48, dpi));
    }
}

// The approval card takes the place of the conversations and their thread,
// tidy among the other controls; what is asked gets what the window gains.
TEST(DetailsLayout, TheApprovalCardStandsWhereTheConversationsAre) {
    using enum controlId;
    const controlId card[] = {approvalHeading,   approvalBody,     approvalReason, allow,         deny,
                              allowConversation, previousApproval, nextApproval,   approvalAnswer};
    for (int dpi : {96, 144}) {
        const int naturalW = scaledPx(detailsClientUnits.width, dpi),
                  naturalH = scaledPx(detailsClientUnits.height, dpi);
        const detailsLayout natural = layoutDetails(naturalW, naturalH, dpi, detailsPane::approval);
        const detailsLayout conversationsPane = layoutDetails(naturalW, naturalH, dpi);
        for (controlId id : card) {
            EXPECT_TRUE(natural.shows(id)) << static_cast<int>(id);
            EXPECT_FALSE(conversationsPane.shows(id)) << static_cast<int>(id);
            // Inside the room the conversations leave.
            const place p = natural.of(id), room = conversationsPane.of(conversations),
                        threadPlace = conversationsPane.of(thread);
            EXPECT_GE(p.x, room.x) << static_cast<int>(id);
            EXPECT_LE(p.y + p.height, threadPlace.y + threadPlace.height) << static_cast<int>(id);
        }
        for (controlId id : {conversations, thread, conversationHeading}) EXPECT_FALSE(natural.shows(id));
        for (auto [w, h] : {std::pair{naturalW, naturalH}, std::pair{naturalW * 2, naturalH * 3 / 2}}) {
            const detailsLayout l = layoutDetails(w, h, dpi, detailsPane::approval);
            expectTidy(shown(l), w, h, at(dpi, w, h) + ", approval card");
            EXPECT_NEAR(l.of(approvalBody).height - natural.of(approvalBody).height, h - naturalH, 2);
            EXPECT_EQ(l.byControl.size(), conversationsPane.byControl.size());
        }
        // A few lines of a diff at the least.
        EXPECT_GE(natural.of(approvalBody).height, scaledPx(72, dpi));
    }
}

// An invite's code and link take the request history's place, tidy among the
// rest; a whole link's code gets whole pixels a module at every DPI, two
// from 144 DPI, and the log keeps its room.
TEST(DetailsLayout, AnInvitesCodeStandsWhereTheHistoryIs) {
    using enum controlId;
    constexpr int linkModules = 105 + 2 * 4;  // version 22, what a 731-byte link needs at level M
    for (int dpi : {96, 120, 144, 192}) {
        const int naturalW = scaledPx(detailsClientUnits.width, dpi),
                  naturalH = scaledPx(detailsClientUnits.height, dpi);
        const detailsLayout plain = layoutDetails(naturalW, naturalH, dpi);
        for (auto [w, h] : {std::pair{naturalW, naturalH}, std::pair{naturalW * 2, naturalH * 3 / 2}}) {
            const std::string where = at(dpi, w, h) + ", invite code";
            const detailsLayout l = layoutDetails(w, h, dpi, detailsPane::conversations, inviteCode::shown);
            expectTidy(shown(l), w, h, where);
            EXPECT_EQ(l.byControl.size(), plain.byControl.size()) << where;
            for (controlId id : {inviteQr, inviteLink, copyLink}) {
                EXPECT_TRUE(l.shows(id)) << static_cast<int>(id) << ", " << where;
                EXPECT_FALSE(plain.shows(id)) << static_cast<int>(id);
            }
            for (controlId id : {historyLabel, history, record}) EXPECT_FALSE(l.shows(id)) << where;
            const place code = l.of(inviteQr);
            EXPECT_EQ(code.width, code.height) << where;
            EXPECT_GT(code.y, l.of(inviteText).y + l.of(inviteText).height) << "under the invite, " << where;
            EXPECT_GE(l.of(controlId::log).height, scaledPx(48, dpi)) << where;

            const codeFit fit = fitCode(code.width, code.height, linkModules);
            EXPECT_GE(fit.module, dpi >= 144 ? 2 : 1) << where;
            EXPECT_EQ(fit.side, fit.module * linkModules);
            EXPECT_GE(fit.x, 0);
            EXPECT_GE(fit.y, 0);
            EXPECT_LE(fit.x + fit.side, code.width);
            EXPECT_LE(fit.y + fit.side, code.height);
        }
    }
    // A box smaller than the code still draws it, one pixel a module, rather than nothing.
    EXPECT_EQ(fitCode(50, 80, 113).module, 1);
}

TEST(DetailsLayout, FitsA1366x768ScreenWithItsTaskBarAt96Dpi) {
    EXPECT_LE(detailsClientUnits.width + kFrame96.width, 1366);
    EXPECT_LE(detailsClientUnits.height + kFrame96.height, 768 - kTaskBar96);
    // Laid out in that client area, the ask form is inside it.
    const detailsLayout l = layoutDetails(detailsClientUnits.width, detailsClientUnits.height, 96);
    for (controlId id : {controlId::ask, controlId::cancel, controlId::reset, controlId::log})
        EXPECT_LE(l.of(id).y + l.of(id).height, detailsClientUnits.height) << static_cast<int>(id);
}

TEST(DetailsLayout, At144DpiEveryPlaceIsOneAndAHalfTimesItsPlaceAt96) {
    const detailsLayout base = layoutDetails(detailsClientUnits.width, detailsClientUnits.height, 96);
    const detailsLayout high = layoutDetails(scaledPx(detailsClientUnits.width, 144),
                                             scaledPx(detailsClientUnits.height, 144), 144);
    ASSERT_EQ(base.byControl.size(), high.byControl.size());
    for (size_t i = 0; i < base.byControl.size(); ++i) {
        const auto& [id, b] = base.byControl[i];
        const place& h = high.byControl[i].second;
        ASSERT_EQ(id, high.byControl[i].first);
        EXPECT_NEAR(h.x, b.x * 1.5, 1) << static_cast<int>(id);
        EXPECT_NEAR(h.y, b.y * 1.5, 1) << static_cast<int>(id);
        EXPECT_NEAR(h.width, b.width * 1.5, 1) << static_cast<int>(id);
        EXPECT_NEAR(h.height, b.height * 1.5, 1) << static_cast<int>(id);
    }
}

TEST(CompactLayout, PlacesEveryControlInsideItsClientAreaWithoutOverlapsAtEveryDpi) {
    for (int dpi : {96, 120, 144, 192}) {
        const auto placed = layoutCompact(dpi);
        expectTidy(placed, scaledPx(compactClientUnits.width, dpi), scaledPx(compactClientUnits.height, dpi),
                   at(dpi, compactClientUnits.width, compactClientUnits.height));
        EXPECT_EQ(placed.size(), 11u);
    }
}

// The window opens at the monitor's DPI where it fits the work area, else as
// large as fits, never below 96: a 1366x768 screen at 150 % gets a window it
// can show whole, a 1920x1080 one at 150 % the full scale.
TEST(FittingDpi, IsTheMonitorsWhereTheWindowFitsAndLessWhereNot) {
    struct screen {
        int dpi, workWidth, workHeight, want;
    } cases[] = {
        {96, 1366, 728, 96},    {144, 1366, 728, -1},  // less than 144: computed below
        {144, 1920, 1040, 144}, {120, 1366, 728, -1},
        {96, 800, 600, 96},  // smaller than the window even at 96: as at 96, cut at the edges
        {192, 3840, 2100, 192},
    };
    for (const screen& c : cases) {
        const extent frame{scaledPx(kFrame96.width, c.dpi), scaledPx(kFrame96.height, c.dpi)};
        const extent room{c.workWidth - frame.width, c.workHeight - frame.height};
        const int dpi = fittingDpi(c.dpi, detailsClientUnits, room);
        const std::string where = at(c.dpi, c.workWidth, c.workHeight);
        if (c.want > 0) EXPECT_EQ(dpi, c.want) << where;
        EXPECT_GE(dpi, 96) << where;
        EXPECT_LE(dpi, c.dpi) << where;
        if (dpi > 96) {
            EXPECT_LE(scaledPx(detailsClientUnits.width, dpi), room.width) << where;
            EXPECT_LE(scaledPx(detailsClientUnits.height, dpi), room.height) << where;
        }
        if (dpi < c.dpi)  // one DPI more would not fit
            EXPECT_TRUE(scaledPx(detailsClientUnits.width, dpi + 1) > room.width ||
                        scaledPx(detailsClientUnits.height, dpi + 1) > room.height)
                << where;
    }
}

TEST(DpiScale, RoundsToTheNearestPixelAndKeepsEdgesTogether) {
    struct row {
        int units, dpi, px;
    } rows[] = {{0, 144, 0},   {15, 96, 15}, {15, 144, 23}, {15, 120, 19},
                {21, 144, 32}, {1, 144, 2},  {-3, 144, -5}, {650, 144, 975}};
    for (const row& r : rows) EXPECT_EQ(scaledPx(r.units, r.dpi), r.px) << r.units << " at " << r.dpi;
    for (int dpi : {96, 110, 120, 144, 168, 192})
        for (int px : {0, 1, 99, 689, 1366}) {
            // A layout for the units of a client area fits in it.
            EXPECT_LE(scaledPx(unitsOf(px, dpi), dpi), px) << px << " at " << dpi;
            const place a = scaledPlace({3, 5, 7, 11}, dpi), b = scaledPlace({10, 16, 7, 11}, dpi);
            EXPECT_EQ(a.x + a.width, b.x) << dpi;  // touching in units, touching in pixels
            EXPECT_EQ(a.y + a.height, b.y) << dpi;
        }
}

}  // namespace
}  // namespace korvane
