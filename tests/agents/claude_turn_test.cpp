/*
 * Drives a claudeTurn with parsed control records and checks both sides of it: the callbacks
 * raised for requests asked and withdrawn, and the JSON records written to a shared input feed.
 * Each test feeds its records, decides or interrupts, and reads the feed last, because reading
 * closes it. One turn asks the user, the other is built with a refusal text and answers by itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/claude_turn.hpp"

namespace korvane {
namespace {

// The id is pasted into the JSON text unescaped, so it must hold no quotes or backslashes.
Json canUse(const std::string& id) {
    return Json::parse(R"({"type":"control_request","request_id":")" + id +
                       R"(","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"make"}}})");
}

struct seen {
    std::vector<std::string> asked, withdrawn;
    // The callbacks hold this, so the object must outlive them and must not be moved or copied in
    // between.
    turnEvents events() {
        return {.progress = {},
                .asked = [this](const approvalRequest& r) { asked.push_back(r.id); },
                .withdrawn = [this](const std::string& id) { withdrawn.push_back(id); }};
    }
};

// What the tool has been sent so far, one record a line.
std::vector<Json> written(platform::inputFeed& feed) {
    feed.close();
    std::string all, chunk;
    while (feed.next(chunk)) all += chunk;
    std::vector<Json> out;
    // Chunks were joined first, so a record may span two of them. Text after the last newline is
    // dropped.
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(Json::parse(all.substr(at, end - at)));
    return out;
}

TEST(ClaudeTurn, EachRequestIsAnsweredOnceAndATakenBackOneNotAtAll) {
    auto feed = std::make_shared<platform::inputFeed>();
    claudeTurn turn(feed, permissionMode::ask, "/w");
    seen s;
    turn.record(canUse("a"), s.events());
    turn.record(canUse("b"), s.events());
    turn.record(canUse("c"), s.events());
    turn.record(Json::parse(R"({"type":"control_cancel_request","request_id":"b"})"), s.events());
    turn.record(Json::parse(R"({"type":"control_cancel_request","request_id":"never-made"})"), s.events());
    EXPECT_EQ(s.asked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.withdrawn, (std::vector<std::string>{"b"}));

    EXPECT_TRUE(turn.decide("c", {.what = verdict::allow}));
    EXPECT_FALSE(turn.decide("c", {.what = verdict::deny}));
    EXPECT_FALSE(turn.decide("b", {.what = verdict::allow}));
    EXPECT_TRUE(turn.interrupt());
    EXPECT_FALSE(turn.interrupt());
    // c is decided and b withdrawn, which leaves only a; once taken, it can no longer be decided.
    EXPECT_EQ(turn.takeOpen(), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(turn.decide("a", {.what = verdict::allow}));

    const auto lines = written(*feed);
    // The answer to c and one interrupt: refused decisions and the second interrupt write nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["response"]["request_id"], "c");
    EXPECT_EQ(lines[0]["response"]["response"]["behavior"], "allow");
    EXPECT_EQ(lines[1]["request"]["subtype"], "interrupt");
}

TEST(ClaudeTurn, AReadOnlyOrUnanswerableSessionDeniesEveryRequestWithoutAsking) {
    EXPECT_EQ(refusalFor(permissionMode::readOnly, true), "this conversation is read only: nothing may be changed");
    EXPECT_EQ(refusalFor(permissionMode::fullAuto, false), "nobody can answer the agent's requests here");
    EXPECT_EQ(refusalFor(permissionMode::fullAuto, true), "");
    auto feed = std::make_shared<platform::inputFeed>();
    claudeTurn turn(feed, permissionMode::ask, "/w", "no");
    seen s;
    turn.record(canUse("a"), s.events());
    // The refusal text settles the request at once, so nothing is left open for decide.
    EXPECT_TRUE(s.asked.empty());
    EXPECT_FALSE(turn.decide("a", {.what = verdict::allow}));
    const auto lines = written(*feed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["response"]["request_id"], "a");
    EXPECT_EQ(lines[0]["response"]["response"], (Json{{"behavior", "deny"}, {"message", "no"}}));
}

}  // namespace
}  // namespace korvane
