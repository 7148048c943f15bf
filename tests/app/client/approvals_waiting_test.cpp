// The client's open requests: what a progress stream read twice, or read
// again from its start, must not open again.
#include <gtest/gtest.h>

#include "app/client/approvals_waiting.hpp"

namespace korvane {
namespace {

openApproval req(const std::string& job, const std::string& id) {
    openApproval a;
    a.jobID = job;
    a.request.id = id;
    a.request.kind = "command";
    return a;
}

std::vector<std::string> ids(const approvalsWaiting& w) {
    std::vector<std::string> out;
    for (const auto& a : w.all()) out.push_back(a.jobID + "/" + a.request.id);
    return out;
}

TEST(ApprovalsWaiting, OpensOnceAndNeverAgainOnceSettledOrEnded) {
    approvalsWaiting w;
    EXPECT_TRUE(w.open(req("j1", "r1")));
    EXPECT_TRUE(w.open(req("j2", "r1")));  // another job's request of the same id
    EXPECT_TRUE(w.open(req("j1", "r2")));
    EXPECT_FALSE(w.open(req("j1", "r1")));  // a second reader's copy
    EXPECT_FALSE(w.open(req("j1", "")));
    EXPECT_EQ(ids(w), (std::vector<std::string>{"j1/r1", "j2/r1", "j1/r2"}));

    EXPECT_TRUE(w.settle("j1", "r1"));
    EXPECT_FALSE(w.settle("j1", "r1"));
    EXPECT_FALSE(w.open(req("j1", "r1")));  // the stream read again from its start
    EXPECT_TRUE(w.holds("j2", "r1"));
    EXPECT_FALSE(w.holds("j1", "r1"));

    EXPECT_TRUE(w.endJob("j1"));
    EXPECT_FALSE(w.open(req("j1", "r3")));  // read after the job's end
    EXPECT_EQ(ids(w), (std::vector<std::string>{"j2/r1"}));
    // A withdrawal that comes before its request (a reader that missed it) still settles it.
    EXPECT_FALSE(w.settle("j2", "r9"));
    EXPECT_FALSE(w.open(req("j2", "r9")));
}

TEST(ApprovalsWaiting, RemembersABoundedNumberOfSettledRequests) {
    approvalsWaiting w;
    for (size_t i = 0; i <= approvalsWaiting::maxRemembered; ++i) w.settle("j", std::to_string(i));
    EXPECT_TRUE(w.open(req("j", "0")));  // the oldest was forgotten
    EXPECT_FALSE(w.open(req("j", "1")));
}

}  // namespace
}  // namespace korvane
