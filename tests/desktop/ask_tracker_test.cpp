// The question the Cancel button stops: the newest one asked, once, while it
// runs; a question asked before it that ends late leaves it alone.
#include <gtest/gtest.h>

#include "desktop/ask_tracker.hpp"

namespace korvane {
namespace {

TEST(AskTracker, CancelStopsTheNewestRunningQuestionOnce) {
    askTracker t;
    EXPECT_FALSE(t.canCancel());
    EXPECT_EQ(t.takeCancel(), std::nullopt);

    t.starting();
    EXPECT_FALSE(t.canCancel()) << "nothing to cancel before the question is submitted";
    t.submitted("job-1", "conv-1");
    EXPECT_TRUE(t.canCancel());
    EXPECT_TRUE(t.follows("job-1"));
    EXPECT_EQ(t.takeCancel(), "job-1");
    EXPECT_FALSE(t.canCancel()) << "cancelled once";
    EXPECT_EQ(t.takeCancel(), std::nullopt);

    // A second question while the first still runs: Cancel is its own again.
    t.starting();
    EXPECT_FALSE(t.follows("job-1"));
    t.submitted("job-2", "conv-1");
    EXPECT_TRUE(t.canCancel());
    // The first question's task ends after the second was submitted.
    t.ended("job-1");
    EXPECT_TRUE(t.follows("job-2"));
    EXPECT_EQ(t.takeCancel(), "job-2");

    t.ended("job-2");
    EXPECT_FALSE(t.follows("job-2"));
    EXPECT_EQ(t.takeCancel(), std::nullopt);
}

TEST(AskTracker, AQuestionNeverSubmittedEndsWithoutTouchingTheRunningOne) {
    askTracker t;
    t.submitted("job-1", "conv-1");
    // A task whose submission failed ends with no job of its own.
    t.ended("");
    EXPECT_TRUE(t.canCancel());
    EXPECT_TRUE(t.follows("job-1"));
}

TEST(AskTracker, TheConversationAQuestionWentToIsTakenOnce) {
    askTracker t;
    EXPECT_EQ(t.takeConversation(), "");
    t.submitted("job-1", "conv-new");
    EXPECT_EQ(t.takeConversation(), "conv-new");
    EXPECT_EQ(t.takeConversation(), "") << "the window shows it once; then the choice is the user's";
}

}  // namespace
}  // namespace korvane
