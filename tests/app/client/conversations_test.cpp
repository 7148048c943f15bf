// The client's conversation book and its file.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/client/conversations.hpp"
#include "base/json.hpp"
#include "base/fspath.hpp"
#include "testlib/testlib.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace korvane {
namespace {

// Drives a conversationBook through the life of a conversation: start() opens it with a question
// and a job, update() brings in the job's later states and its answer, claimFollowUp() reserves
// the next question and addTurn() spends that reservation. The jobs are built by hand, so no relay
// or agent takes part. Where the file matters, one book saves and a second one loads from the same
// path. The remaining tests cover the size limits, saves that fail and files that cannot be read.
Job jobOf(const std::string& id, const std::string& status = "queued") {
    Job j;
    j.ID = id;
    j.Status = jobStatusFromText(status);
    return j;
}

// The usage figures are non-zero so that a reopened book can show they were saved along with the
// answer and the session.
Job answered(const std::string& id, const std::string& output, const std::string& session) {
    Job j = jobOf(id, "done");
    j.Output = output;
    j.AnswerSession = session;
    j.Used.InputTokens = 5;
    j.Used.CostUSD = 0.25;
    return j;
}

// The order of calls is the point here: a claim is refused until the answer is in, and once
// granted it blocks further claims.
TEST(ConversationBook, KeepsTurnsAndSessionAcrossAReopen) {
    test::TempDir dir;
    const std::string path = fromPath(dir / "conversations.json");
    std::string id;
    {
        conversationBook book(path);
        EXPECT_FALSE(book.load());  // no file yet: no complaint
        // The title comes from the first line that has text, trimmed: of this question only "fix
        // the parser please" remains, as checked after the reopen.
        id = book.start("  \n  fix the parser please\nit crashes", "claude", "app", jobOf("j1")).id;
        EXPECT_EQ(book.claimFollowUp(id).error().kind(), errorKind::conflict);  // not answered yet
        EXPECT_TRUE(book.update(answered("j1", "fixed", "s-1")));
        // A later read of the job (deleted on the relay meanwhile) does not blank the answer.
        EXPECT_TRUE(book.update(jobOf("j1", "failed")));

        auto follow = book.claimFollowUp(id);
        ASSERT_TRUE(follow);
        EXPECT_EQ(follow->agent, "claude");
        EXPECT_EQ(follow->folder, "app");
        EXPECT_EQ(follow->session, "s-1");
        EXPECT_EQ(book.claimFollowUp(id).error().kind(), errorKind::conflict);  // one follow-up at a time
        EXPECT_TRUE(book.addTurn(id, "and a test", jobOf("j2", "running")));
        EXPECT_FALSE(book.lastSaveError());
    }
    // A second book on the same path starts with nothing in memory, so what is checked below came
    // through the file.
    conversationBook again(path);
    EXPECT_FALSE(again.load());
    auto c = again.find(id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "fix the parser please");
    EXPECT_EQ(c->session, "s-1");
    ASSERT_EQ(c->turns.size(), 2u);
    EXPECT_EQ(c->turns[0].answer, "fixed");
    // Still done: the "failed" read of j1 that followed its answer changed neither the status nor
    // the text.
    EXPECT_EQ(c->turns[0].status, jobStatus::done);
    EXPECT_EQ(c->turns[0].used.InputTokens, 5);
    EXPECT_DOUBLE_EQ(c->turns[0].used.CostUSD, 0.25);
    EXPECT_FALSE(c->turns[0].answeredAt.isZero());
    EXPECT_EQ(c->turns[1].status, jobStatus::running);
#ifndef _WIN32
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(sb.st_mode & 0777, 0600);
#endif
}

// The callback hears about a change between failing and working, not about each save.
TEST(ConversationBook, SaysOnceWhenItCannotSaveAndWhenItCanAgain) {
    test::TempDir dir;
    // A regular file where a parent folder belongs makes the save fail for root too, whom
    // permission bits would not stop.
    test::writeFile(dir / "blocker", "a file where the folder should be");
    std::vector<std::string> heard;
    conversationBook book(fromPath(dir / "blocker" / "conversations.json"),
                          [&](const std::string& line) { heard.push_back(line); });
    const std::string id = book.start("one", "", "", jobOf("j1")).id;
    // This save fails as well, yet the count below stays at one line.
    book.update(jobOf("j1", "running"));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("conversations not saved to "), std::string::npos) << heard[0];
    EXPECT_TRUE(book.lastSaveError());

    // With the blocker gone the next update creates the folder and writes the file. The
    // conversation was held in memory through the failures.
    std::filesystem::remove(dir / "blocker");
    book.update(answered("j1", "done", "s"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NE(heard[1].find("saved to"), std::string::npos) << heard[1];
    EXPECT_FALSE(book.lastSaveError());
    EXPECT_TRUE(std::filesystem::exists(dir / "blocker" / "conversations.json"));
    EXPECT_TRUE(book.find(id));
}

TEST(ConversationBook, StaysWithinItsBounds) {
    conversationBook book;
    std::string first = book.start("oldest", "", "", jobOf("j0", "done")).id;
    // The bound is inclusive, so together with "oldest" this makes one conversation too many: 101
    // for a limit of 100, the number the title q100 below relies on.
    for (size_t i = 1; i <= conversationBook::maxConversations; ++i)
        book.start("q" + std::to_string(i), "", "", jobOf("j" + std::to_string(i), "done"));
    auto list = book.list();
    ASSERT_EQ(list.size(), conversationBook::maxConversations);
    EXPECT_EQ(list.front().head.title, "q100");  // newest first
    EXPECT_FALSE(book.find(first));

    // A follow-up moves its conversation to the front; only the latest turns stay.
    const std::string id = list.back().head.id;
    // With a limit of 200 this adds 205 turns, "turn 0" to "turn 204", behind the opening
    // question, so the oldest six drop out. Each job arrives already done, because a claim is
    // refused while the latest turn waits for its answer.
    for (size_t i = 0; i < conversationBook::maxTurns + 5; ++i) {
        ASSERT_TRUE(book.claimFollowUp(id));
        book.addTurn(id, "turn " + std::to_string(i), jobOf("t" + std::to_string(i), "done"));
    }
    EXPECT_EQ(book.list().front().head.id, id);
    auto c = book.find(id);
    ASSERT_EQ(c->turns.size(), conversationBook::maxTurns);
    EXPECT_EQ(c->turns.back().question, "turn 204");

    // Long answers push the oldest conversations out, never the newest.
    const std::string big(4u << 20, 'x');
    // Twelve answers of 4 MiB come to 48 MiB. They arrive through update(), so the text limit has
    // to be applied there and not just when a conversation starts.
    for (int i = 0; i < 12; ++i) {
        book.start("big " + std::to_string(i), "", "", jobOf("b" + std::to_string(i)));
        book.update(answered("b" + std::to_string(i), big, ""));
    }
    size_t total = 0;
    // The list supplies the ids and find() the turns, so the sum covers what the book still holds.
    for (const auto& s : book.list()) {
        auto c = book.find(s.head.id);
        for (const auto& t : c->turns) total += t.answer.size() + t.question.size();
    }
    EXPECT_LE(total, conversationBook::maxTextBytes);
    EXPECT_EQ(book.list().front().head.title, "big 11");
}

// The mode a conversation was last asked in: kept across a reopen, changed by
// a follow-up that names one, and absent (never written) for a file of an
// older korvane.
TEST(ConversationBook, KeepsTheLastModeAskedFor) {
    test::TempDir dir;
    const std::string path = fromPath(dir / "conversations.json");
    test::writeFile(dir / "conversations.json",
                    R"({"format":"korvane conversations","version":1,"conversations":[{"id":"old","title":"t",)"
                    R"("agent":"","folder":"","session":"","created_at":"2024-01-02T03:04:05Z",)"
                    R"("updated_at":"2024-01-02T03:04:05Z","turns":[]}]})");
    std::string id;
    {
        conversationBook book(path);
        ASSERT_FALSE(book.load());
        EXPECT_EQ(book.claimFollowUp("old")->mode, "");
        // The claim was made just to read the mode; this gives it back without adding a turn.
        book.unclaim("old");
        // The first job is already answered, otherwise the claim on the next line would be
        // refused.
        id = book.start("q", "", "", answered("j1", "a", ""), "edits").id;
        EXPECT_EQ(book.claimFollowUp(id)->mode, "edits");
        book.addTurn(id, "again", answered("j2", "b", ""));  // no mode named: the conversation's stays
        EXPECT_EQ(book.claimFollowUp(id)->mode, "edits");
        book.addTurn(id, "now ask", jobOf("j3"), "ask");
    }
    conversationBook again(path);
    ASSERT_FALSE(again.load());
    // Read with find(), since j3 is still queued and a claim would end in a conflict.
    EXPECT_EQ(again.find(id)->mode, "ask");
    EXPECT_EQ(again.find("old")->mode, "");
    // The key itself must be missing for the old conversation; an empty "mode" would fail here.
    for (const auto& s : again.list()) EXPECT_EQ(toJson(s).contains("mode"), s.head.id == id) << s.head.id;
}

// What a client that has deleted its every conversation leaves on disk.
TEST(ConversationBook, AnEmptyListOnDiskLoadsAsItIs) {
    test::TempDir dir;
    const std::string path = fromPath(dir / "conversations.json");
    const std::string text = R"({"format":"korvane conversations","version":1,"conversations":[]})";
    test::writeFile(dir / "conversations.json", text);
    conversationBook book(path);
    EXPECT_FALSE(book.load());
    EXPECT_TRUE(book.list().empty());
    EXPECT_EQ(test::readFile(dir / "conversations.json"), text);  // not set aside
}

TEST(ConversationBook, AFileItCannotReadIsSetAsideAndTheListStartsEmpty) {
    // Each text fails at a different depth: the JSON syntax, the format marker, the version
    // number, a field inside one conversation, and the top-level type. One bad conversation is
    // enough to set the whole file aside.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"cut off", R"({"format":"korvane conversations","version":1,"conversations":[{"id":"a")"},
        {"another program's", R"({"theme":"dark"})"},
        {"a newer layout", R"({"format":"korvane conversations","version":2,"conversations":[]})"},
        {"a wrong type", R"({"format":"korvane conversations","version":1,"conversations":[{"turns":"x"}]})"},
        {"not an object", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = fromPath(dir / "conversations.json");
        test::writeFile(dir / "conversations.json", c.text);
        conversationBook book(path);
        auto problem = book.load();
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("set aside as " + path + ".broken-"), std::string::npos) << *problem;
        EXPECT_TRUE(book.list().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "conversations.json"));
        // What it held is kept, byte for byte.
        std::string aside = problem->substr(problem->find(path + ".broken-"));
        // The message goes on after the file name, so the name is cut at the first comma. This
        // holds as long as the temporary folder's path has no comma in it.
        aside = aside.substr(0, aside.find(','));
        EXPECT_EQ(test::readFile(toPath(aside)), c.text);
    }
}

}  // namespace
}  // namespace korvane
