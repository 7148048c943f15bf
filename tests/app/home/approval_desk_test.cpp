// The desk of one running job's requests, on a clock the test moves.
#include <gtest/gtest.h>

#include <regex>

#include "app/home/approval_desk.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Where the test's wall clock starts. Expiries are checked relative to it.
constexpr int64_t kUnix = 1765000000;

// A desk that reads both its clocks from this object. The lambdas hold `this`, so a fixture must
// not be copied or moved, and `t` and `unix` stand before `desk` so that they are set when it is
// built.
struct fixture {
    steady::time_point t = steady::time_point(1000h);
    int64_t unix = kUnix;
    approvalDesk desk{"nonce-1", 10min, 10min, [this] { return t; }, [this] { return unix; }};

    // Moves both clocks together. The wall clock counts whole seconds, so a step of less than one
    // moves only the steady clock.
    void pass(steady::duration d) {
        t += d;
        unix += std::chrono::duration_cast<std::chrono::seconds>(d).count();
    }
    // `sessionID` is the agent session's own id. The returned request carries the desk's id as
    // well, and decisions must name that one.
    deskRequest ask(const std::string& sessionID, const std::string& command = "npm test") {
        approvalRequest r;
        r.id = sessionID;
        r.kind = "command";
        r.command = command;
        return desk.open(r).value();
    }
    // An allowing decision on `d`. Another `job` makes it one for a different job.
    static receivedDecision verdictOn(const deskRequest& d, std::string job = "nonce-1") {
        return {std::move(job), d.id, {verdict::allow, "", {}}};
    }
};

TEST(ApprovalDesk, GivesEachRequestARandomIDAndItsExpiry) {
    fixture f;
    auto a = f.ask("toolu_1");
    auto b = f.ask("toolu_2");
    EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{32}"))) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.request.id, "toolu_1");
    // Asked at kUnix with a wait of 10 minutes, hence 600 seconds later.
    EXPECT_EQ(a.expires, kUnix + 600);
    EXPECT_EQ(f.desk.openCount(), 2u);
}

TEST(ApprovalDesk, ActsOnlyOnADecisionOfItsClientForThisJobOnAnOpenRequest) {
    fixture f;
    auto a = f.ask("toolu_1");
    auto b = f.ask("toolu_2");
    struct tcase {
        const char* what;
        // Either the opened decision or the error from opening it. The desk takes both, so a
        // decision that failed to open is refused there too.
        Result<receivedDecision> opened;
        const char* ignored;
    } cases[] = {
        {"not opened with the client's key", fail("the signature does not verify"), decisionNotSigned},
        {"another job", fixture::verdictOn(a, "nonce-2"), decisionNotOpen},
        {"a request never made", receivedDecision{"nonce-1", std::string(32, 'a'), {}}, decisionNotOpen},
        {"the session's id instead of the home PC's", receivedDecision{"nonce-1", "toolu_1", {}}, decisionNotOpen},
    };
    // A refused decision must leave both requests open, or it would cost the client its chance to
    // answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = f.desk.decide(c.opened);
        EXPECT_FALSE(r.act);
        EXPECT_EQ(r.ignored, c.ignored);
        EXPECT_EQ(f.desk.openCount(), 2u);
    }

    auto ok = f.desk.decide(fixture::verdictOn(b));
    ASSERT_TRUE(ok.act);
    // What comes back names the session's id, the one the agent knows its request by.
    EXPECT_EQ(ok.settled.request.id, "toolu_2");
    // The same decision again is a replay.
    auto again = f.desk.decide(fixture::verdictOn(b));
    EXPECT_FALSE(again.act);
    EXPECT_EQ(again.ignored, decisionNotOpen);
    EXPECT_EQ(f.desk.openCount(), 1u);
}

TEST(ApprovalDesk, AWithdrawnOrExpiredRequestTakesNoDecision) {
    fixture f;
    auto a = f.ask("toolu_1");
    auto b = f.ask("toolu_2");
    // Withdrawing goes by the session's id, not the desk's, and tells by its result whether the
    // request was still open.
    ASSERT_TRUE(f.desk.withdraw("toolu_1"));
    EXPECT_FALSE(f.desk.withdraw("toolu_1"));
    EXPECT_FALSE(f.desk.decide(fixture::verdictOn(a)).act);

    // One second short of the wait nothing expires; at exactly 10 minutes it does. The call also
    // removes what it returns, so a late decision finds nothing open.
    f.pass(10min - 1s);
    EXPECT_TRUE(f.desk.expired().empty());
    f.pass(1s);
    auto gone = f.desk.expired();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].id, b.id);
    EXPECT_FALSE(f.desk.decide(fixture::verdictOn(b)).act);
    EXPECT_EQ(f.desk.openCount(), 0u);
}

TEST(ApprovalDesk, ExpiresOldestFirstAndClosesTheRestAtTheEnd) {
    fixture f;
    auto a = f.ask("one");
    f.pass(2min);
    auto b = f.ask("two");
    f.pass(1min);
    auto c = f.ask("three");
    // Asked at minutes 0, 2 and 3, the requests are due at 10, 12 and 13. The next due time is the
    // earliest of them.
    EXPECT_EQ(f.desk.nextDue(), a.asked + 10min);
    f.pass(9min);  // a and b are past their wait, c is not
    auto gone = f.desk.expired();
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].id, a.id);
    EXPECT_EQ(gone[1].id, b.id);
    EXPECT_EQ(f.desk.nextDue(), c.asked + 10min);
    auto rest = f.desk.closeAll();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].id, c.id);
    EXPECT_TRUE(f.desk.closeAll().empty());
}

TEST(ApprovalDesk, TheWorkClockStandsStillWhileAnyRequestWaits) {
    fixture f;
    f.pass(3min);
    EXPECT_EQ(f.desk.worked(), 3min);
    // With nothing waiting, the next due time is the end of the work limit: 10 minutes less the 3
    // worked.
    EXPECT_EQ(f.desk.nextDue(), f.t + 7min);

    // Two requests whose waits overlap count as one stretch of waiting.
    auto a = f.ask("one");
    f.pass(4min);
    auto b = f.ask("two");
    f.pass(2min);
    ASSERT_TRUE(f.desk.decide(fixture::verdictOn(a)).act);
    EXPECT_EQ(f.desk.worked(), 3min);
    // The second request still waits alone, so the clock stays at 3. The wait runs from minute 3
    // to minute 14, 11 minutes in all, where adding 6 and 7 for the two requests would give 13.
    f.pass(5min);
    EXPECT_EQ(f.desk.worked(), 3min);
    EXPECT_FALSE(f.desk.workUsedUp());
    ASSERT_TRUE(f.desk.withdraw("two"));
    (void)b;

    f.pass(6min);
    EXPECT_EQ(f.desk.worked(), 9min);
    EXPECT_FALSE(f.desk.workUsedUp());
    EXPECT_EQ(f.desk.nextDue(), f.t + 1min);
    // The tenth minute of work reaches the limit, and reaching it is enough.
    f.pass(1min);
    EXPECT_TRUE(f.desk.workUsedUp());
}

TEST(ApprovalDesk, SaysHowLongNobodyAnswered) {
    auto text = [](std::chrono::milliseconds wait) { return approvalDesk("n", wait, 10min).timeoutText(); };
    EXPECT_EQ(text(10min), "nobody answered within 10 minutes");
    EXPECT_EQ(text(1min), "nobody answered within 1 minute");
    EXPECT_EQ(text(2s), "nobody answered within 2 seconds");
    // Waits that are not whole seconds are rounded up.
    EXPECT_EQ(text(1500ms), "nobody answered within 2 seconds");
}

}  // namespace
}  // namespace korvane
