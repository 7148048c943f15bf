#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agents/agent_tools.hpp"

namespace korvane {
namespace {

// A row that cannot be reached by its own names, that shares a name or a key
// with another, or that lacks what its kind of turn runs with, fails here
// rather than in a job on someone's home PC.
TEST(AgentTools, EveryRowIsReachableByItsNamesAndRunnable) {
    std::set<std::string> names, keys;
    for (const agentTool* t : agentTools()) {
        SCOPED_TRACE(std::string(t->name));
        EXPECT_EQ(findTool(t->name), t);
        if (!t->alias.empty()) EXPECT_EQ(findTool(t->alias), t);
        EXPECT_TRUE(names.insert(std::string(t->name)).second);
        if (!t->alias.empty()) EXPECT_TRUE(names.insert(std::string(t->alias)).second);
        EXPECT_TRUE(keys.insert(std::string(t->key)).second);
        EXPECT_FALSE(t->shortLabel.empty() || t->label.empty());
        if (t->turn == turnStyle::oneShot) {
            EXPECT_TRUE(t->oneShot.args && t->oneShot.parse);
            EXPECT_FALSE(t->asks);  // nothing carries a decision to a one-shot process
        } else {
            EXPECT_NE(t->make, nullptr);
        }
    }
    EXPECT_EQ(findTool("Claude"), nullptr);
    EXPECT_EQ(findTool(""), nullptr);
}

}  // namespace
}  // namespace korvane
