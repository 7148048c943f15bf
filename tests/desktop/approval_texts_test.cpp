// The approval card, the approvals line, the mode and waiting choices, and
// what the notification area tells.
#include <gtest/gtest.h>

#include "desktop/approval_news.hpp"
#include "desktop/view_text.hpp"

namespace korvane {
namespace {

// Puts a request under a job id made from the conversation, so "c1" gives "job-c1", the id the
// card test expects back. The final 0 is the expiry and means no deadline until a test sets one.
openApproval request(const std::string& id, const std::string& conversation, approvalRequest r) {
    r.id = id;
    return {"job-" + conversation, conversation, std::move(r), 0};
}

// Leaves reason and options empty. A newline in file separates several files, and an empty diff
// adds nothing to the card's body.
approvalRequest edit(const std::string& file, const std::string& diff) {
    approvalRequest r;
    r.kind = "edit";
    r.tool = "Write";
    r.file = file;
    r.folder = "C:\\work";
    r.diff = diff;
    return r;
}

approvalRequest command(const std::string& line) {
    approvalRequest r;
    r.kind = "command";
    r.tool = "Bash";
    r.command = line;
    r.folder = "/home/me/src";
    r.reason = "run the tests";
    return r;
}

conversationSummary summary(const std::string& id, const std::string& title, const std::string& jobID,
                            const std::string& status) {
    conversationSummary s;
    s.head.id = id;
    s.head.title = title;
    s.lastJobID = jobID;
    s.lastStatus = jobStatusFromText(status);
    return s;
}

TEST(ApprovalCard, ShowsWhatEachKindAsksWithTheConversationAndTheDeadline) {
    // A fixed instant, 12:00 UTC. The deadline in the heading still follows the machine's zone,
    // because clock() shows local time whatever offset is carried; the expected text is therefore
    // computed with clock(), not written out.
    const Time now = Time::fromUnix(1765800000, 0, 3600);
    const std::vector<conversationSummary> list{summary("c1", "fix the build", "job-c1", "running")};
    approvalRequest question;
    question.kind = "question";
    question.question = "which branch?";
    question.options = {"main", "next"};
    approvalRequest tool;
    tool.kind = "tool";
    struct row {
        approvalRequest r;
        std::string wants, body;
    } rows[] = {
        {command("npm test"), "run npm test", "tool: Bash\r\ncommand: npm test\r\nfolder: /home/me/src"},
        {edit("mock-note.txt", "+hello\n+world"), "change mock-note.txt",
         "tool: Write\r\nfile: mock-note.txt\r\nfolder: C:\\work\r\n\r\n+hello\r\n+world"},
        {edit("a.txt\nb.txt", ""), "change a.txt", "tool: Write\r\nfiles: a.txt\r\nb.txt\r\nfolder: C:\\work"},
        {question, "ask \"which branch?\"", "question: which branch?\r\n  1: main\r\n  2: next"},
        {tool, "use a tool", ""},
    };
    // Each row checks the heading's short wording against the fuller body: a.txt\nb.txt is headed
    // by its first file but listed under "files:". Line breaks become \r\n in the body, and empty
    // fields produce no line, so the bare "tool" request has an empty body.
    for (const row& r : rows) {
        openApproval a = request("r1", "c1", r.r);
        a.expires = now.unixSeconds() + 600;
        approvalCardTexts t = approvalCardView({a}, "", list, now);
        EXPECT_TRUE(t.shown);
        EXPECT_EQ(t.heading, "Request 1 of 1  ·  the agent wants to " + r.wants +
                                 "  ·  in \"fix the build\"  ·  denied at " +
                                 now.addNanos(600'000'000'000).clock().substr(0, 5) + " if unanswered");
        EXPECT_EQ(t.body, r.body) << r.wants;
        EXPECT_EQ(t.answers, r.r.options);
        EXPECT_EQ(t.jobID, "job-c1");
        EXPECT_EQ(t.conversation, "c1");
    }
    approvalCardTexts withReason = approvalCardView({request("r1", "c1", command("ls"))}, "", list, now);
    EXPECT_EQ(withReason.reason, "Reason: run the tests");
    // A conversation the book does not know and no deadline: neither is named.
    EXPECT_EQ(approvalCardView({request("r1", "gone", command("ls"))}, "", list, now).heading,
              "Request 1 of 1  ·  the agent wants to run ls");
    // With nothing open the card stays hidden, even when an id is still passed as the one shown.
    EXPECT_FALSE(approvalCardView({}, "r1", list, now).shown);
}

TEST(ApprovalCard, StepsThroughSeveralRequestsAndKeepsTheOneShownWhileItIsOpen) {
    const Time now = Time::now();
    const std::vector<openApproval> open{request("r1", "c1", command("a")), request("r2", "c1", command("b")),
                                         request("r3", "c2", command("c"))};
    approvalCardTexts first = approvalCardView(open, "", {}, now);
    EXPECT_EQ(first.requestID, "r1");
    EXPECT_FALSE(first.canStepBack);
    EXPECT_TRUE(first.canStepOn);
    approvalCardTexts last = approvalCardView(open, "r3", {}, now);
    EXPECT_TRUE(last.heading.starts_with("Request 3 of 3  ·  "));
    EXPECT_TRUE(last.canStepBack);
    EXPECT_FALSE(last.canStepOn);
    EXPECT_NE(first.sig, last.sig);

    // Steps are clamped at both ends: two back from r3 is r1, and one on from r3 stays there. An
    // id that is gone counts as position 0, so one on from it gives r2.
    struct step {
        std::string from;
        int by;
        std::string to;
    } steps[] = {{"r1", 1, "r2"},  {"r2", 1, "r3"},  {"r3", 1, "r3"},
                 {"r1", -1, "r1"}, {"r3", -2, "r1"}, {"settled", 1, "r2"}};  // one no longer open counts as the oldest
    for (const step& s : steps) EXPECT_EQ(steppedApproval(open, s.from, s.by), s.to) << s.from << " " << s.by;
    EXPECT_EQ(steppedApproval({}, "r1", 1), "");

    // The one shown is decided: the card goes on with the oldest still open.
    const std::vector<openApproval> rest{open[0], open[2]};
    EXPECT_EQ(approvalCardView(rest, "r2", {}, now).requestID, "r1");
    // r3 is still open, so it stays shown, but its position is counted afresh: third of three
    // becomes second of two.
    EXPECT_EQ(approvalCardView(rest, "r3", {}, now).heading.substr(0, 14), "Request 2 of 2");
}

TEST(ApprovalTexts, WaitingLineModesAndMinutes) {
    EXPECT_EQ(approvalsWaitingText(0), "");
    EXPECT_EQ(approvalsWaitingText(1), "1 approval waiting");
    EXPECT_EQ(approvalsWaitingText(2), "2 approvals waiting");

    EXPECT_EQ(modeItems(), (std::vector<std::string>{"read only", "ask me", "edits allowed", "full auto"}));
    // The order of the labels and the index mapping must agree, or picking one label would set
    // another mode.
    for (long i = 0; i < 4; ++i) EXPECT_EQ(modeText(modeOfItem(i)), modeItems()[static_cast<size_t>(i)]);
    EXPECT_EQ(modeOfItem(-1), permissionMode::ask);  // a drop-down without a choice

    // The current value is always in the list: 10 is a preset and appears once, while 7 is slotted
    // in between 5 and 10 so the list stays ascending.
    EXPECT_EQ(waitChoices(10), (std::vector<int64_t>{1, 2, 5, 10, 15, 30, 60, 240, 1440}));
    EXPECT_EQ(waitChoices(7), (std::vector<int64_t>{1, 2, 5, 7, 10, 15, 30, 60, 240, 1440}));
    EXPECT_EQ(minutesText(1), "1 minute");
    EXPECT_EQ(minutesText(1440), "1440 minutes");
}

TEST(ApprovalTexts, CompactLineOnAClientAndTheHomePCsSettings) {
    stateView in;
    EXPECT_EQ(compactView(in).approvals, "");  // no client: nothing to approve
    in.cfg.Consumer = std::make_shared<Client>();
    EXPECT_EQ(compactView(in).approvals, "");
    in.approvals = {request("r1", "c1", command("a")), request("r2", "c1", command("b"))};
    EXPECT_EQ(compactView(in).approvals, "2 approvals waiting");
    // A relay without approvals outweighs the two requests still in the state: the count gives way
    // to the notice.
    in.approvalsOK = false;
    EXPECT_EQ(compactView(in).approvals, "approvals need a newer relay");

    // No Provider is set, so the home PC's settings are disabled, yet they still show defaults:
    // edits as the ceiling and 10 minutes.
    detailsTexts t = detailsView(in);
    EXPECT_FALSE(t.homeSettingsEnabled);
    EXPECT_EQ(modeOfItem(t.ceilingIndex), permissionMode::edits);
    EXPECT_EQ(t.waitMinutes[static_cast<size_t>(t.waitIndex)], 10);
    in.cfg.Provider = std::make_shared<Client>();
    // The stored spelling has a hyphen where the label "full auto" has a space; it maps to index
    // 3, the last item. The 45 minutes below are no preset and get an item of their own.
    in.cfg.ModeCeiling = "full-auto";
    in.cfg.ApprovalTimeoutMinutes = 45;
    t = detailsView(in);
    EXPECT_TRUE(t.homeSettingsEnabled);
    EXPECT_EQ(t.ceilingIndex, 3);
    EXPECT_EQ(t.waitItems[static_cast<size_t>(t.waitIndex)], "45 minutes");
    EXPECT_EQ(t.waitItems.size(), t.waitMinutes.size());
}

TEST(NewsWatch, TellsOfNewRequestsFirstThenOfAnswersToTurnsSeenRunning) {
    // One watcher lives through the whole test, and each update() is judged against what earlier
    // calls saw, so the calls below can't be reordered.
    newsWatch w;
    std::vector<conversationSummary> list{summary("c1", "fix the build", "job-1", "running"),
                                          summary("c0", "old", "job-0", "done")};
    // Turns that had ended before are no news; a running one is remembered.
    EXPECT_FALSE(w.update({}, list));

    const openApproval write = request("r1", "c1", edit("mock-note.txt", "+x"));
    auto news = w.update({write}, list);
    ASSERT_TRUE(news);
    EXPECT_EQ(news->title, "approval waiting");
    EXPECT_EQ(news->text, "the agent wants to change mock-note.txt (\"fix the build\")");
    EXPECT_EQ(news->conversation, "c1");
    EXPECT_EQ(news->requestID, "r1");
    EXPECT_FALSE(w.update({write}, list));  // told once

    // Two new at once are told as their number; the balloon leads to the oldest of them.
    news = w.update({write, request("r2", "c1", command("a")), request("r3", "c2", command("b"))}, list);
    ASSERT_TRUE(news);
    EXPECT_EQ(news->title, "approvals waiting");
    // The number covers r1 too, although it was told before: one old and two new make three.
    EXPECT_EQ(news->text, "3 approvals waiting");
    EXPECT_EQ(news->requestID, "r2");

    // The turn ends: its answer is news once.
    list[0].lastStatus = jobStatus::done;
    // job-1 was seen running in earlier updates, so its end is news; job-0 was done from the start
    // and stays silent.
    news = w.update({}, list);
    ASSERT_TRUE(news);
    EXPECT_EQ(news->title, "answer arrived");
    EXPECT_EQ(news->text, "fix the build");
    EXPECT_EQ(news->conversation, "c1");
    EXPECT_FALSE(w.update({}, list));

    // A request settled and asked again under a new id is new again; a failed turn says so.
    list[0] = summary("c1", "fix the build", "job-2", "running");
    // This call tells of r4 and also has to note job-2 as running, or the failure in the next
    // update would pass unannounced.
    EXPECT_TRUE(w.update({request("r4", "c1", command("a"))}, list));
    list[0].lastStatus = jobStatus::failed;
    news = w.update({}, list);
    ASSERT_TRUE(news);
    EXPECT_EQ(news->title, "question failed");
}

}  // namespace
}  // namespace korvane
