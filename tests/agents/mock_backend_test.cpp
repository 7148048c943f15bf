/*
 * Runs turns of the mock backend in a temporary folder and checks when it writes its note, what it
 * asks first and what its answer says. A run hands each approval request to the fixture, which
 * records it and may start a thread that puts a decision into the box under the request's id; the
 * mock waits on that same box. Folder, box and recorded lists last for a whole test, so a looping
 * test has to clear whatever the next case would misread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "agents/backends.hpp"
#include "base/fspath.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// One mock turn in a real folder, with a client that answers each request
// from a thread of its own, as the provider's would arrive.
class MockTurn : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = platform::openedFolder::open(tmp.path().string());
        ASSERT_TRUE(opened) << opened.error().message();
        folder = *opened;
    }
    void TearDown() override {
        // The threads use the fixture's members, so they must end before it is destroyed; a thread
        // still joinable at its destruction would end the program.
        for (auto& t : answering) t.join();
    }

    // The default context is made anew for each call, so every run gets its own 30s and a mock
    // that waits for a decision nobody gives fails rather than hangs.
    RunOutput run(permissionMode mode, const std::string& prompt, const std::string& session = {},
                  const Context& ctx = Context::withTimeout(30s)) {
        turnEvents events;
        events.asked = [&](const approvalRequest& r) {
            asked.push_back(r);
            if (onAsked) onAsked(r);
        };
        events.withdrawn = [&](const std::string& id) { withdrawn.push_back(id); };
        return mockBackend().Run(
            ctx, {.prompt = prompt, .cwd = workFolder(tmp.path().string(), folder), .session = session, .mode = mode},
            events, &box);
    }
    // Answers every request with `d` shortly after it is made.
    void answerWith(approvalDecision d, bool strayFirst = false) {
        onAsked = [this, d, strayFirst](const approvalRequest& r) {
            // The id is copied, as the thread runs on after the callback that `r` was passed to
            // has returned.
            answering.emplace_back([this, d, strayFirst, id = r.id] {
                std::this_thread::sleep_for(20ms);
                if (strayFirst) {
                    // Alone in the box for a while: the mock must look past it.
                    box.put("not-" + id, {.what = verdict::deny, .reason = "stray", .answers = {}});
                    // The stray decision goes in at about 20ms and the real one at about 120ms. A
                    // mock that took any decision would deny in between, and the allow case would
                    // find no note.
                    std::this_thread::sleep_for(100ms);
                }
                box.put(id, d);
            });
        };
    }
    bool noteWritten() const { return std::filesystem::exists(tmp / "mock-note.txt"); }
    std::string realFolder() const { return folder->realPath(); }

    test::TempDir tmp;
    std::shared_ptr<const platform::openedFolder> folder;
    decisionBox box;
    std::vector<approvalRequest> asked;
    std::vector<std::string> withdrawn;
    // May be empty: requests are then recorded but nobody answers them.
    std::function<void(const approvalRequest&)> onAsked;
    std::vector<std::thread> answering;
};

TEST_F(MockTurn, ModesThatAskNothing) {
    struct kase {
        permissionMode mode;
        const char* prompt;
        bool written;
        std::string says;  // the answer's last line, after the prompt's echo
    };
    // The prompts also pin down what counts as asking for a write: "WRITE" in capitals and
    // "rewrite" both do, "just read" does not.
    for (const kase& c : {
             kase{permissionMode::readOnly, "Please WRITE a note", false,
                  "[korvane mock] did not write mock-note.txt: the conversation is read only"},
             kase{permissionMode::edits, "write it", true, "[korvane mock] wrote mock-note.txt in "},
             kase{permissionMode::fullAuto, "rewrite it", true, "[korvane mock] wrote mock-note.txt in "},
             kase{permissionMode::ask, "just read", false, ""},
         }) {
        SCOPED_TRACE(std::string(modeName(c.mode)) + ": " + c.prompt);
        // The cases share one folder, so a note left by the case before would pass for this one's.
        // Removing a file that is not there is no error.
        std::filesystem::remove(tmp / "mock-note.txt");
        RunOutput out = run(c.mode, c.prompt);
        ASSERT_FALSE(out.err) << out.err->message();
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(noteWritten(), c.written);
        if (c.written) {
            EXPECT_EQ(test::readFile(tmp / "mock-note.txt"), "a note from the korvane mock\n");
            // The answer names the folder by its real path, right after the "in " that ends
            // `says`.
            EXPECT_TRUE(out.result.Text.ends_with(c.says + realFolder())) << out.result.Text;
        } else if (!c.says.empty()) {
            EXPECT_TRUE(out.result.Text.ends_with("\n" + c.says)) << out.result.Text;
        } else {
            // With nothing to write the answer is the prompt's echo alone, on a single line.
            EXPECT_EQ(out.result.Text.find('\n'), std::string::npos) << out.result.Text;
        }
    }
}

TEST_F(MockTurn, AskMeWaitsForTheDecision) {
    struct kase {
        const char* name;
        approvalDecision decision;
        bool strayFirst;  // a decision on another request comes first and changes nothing
        bool written;
        const char* says;
    };
    // A reason is shown in brackets, but a blank one, here a single space, leaves the brackets
    // out.
    for (const kase& c : {
             kase{"allow", {.what = verdict::allow, .reason = "", .answers = {}}, true, true, "wrote mock-note.txt in "},
             kase{"deny with a reason",
                  {.what = verdict::deny, .reason = "not in my folder", .answers = {}},
                  false,
                  false,
                  "did not write mock-note.txt: writing it was denied (not in my folder)"},
             kase{"deny",
                  {.what = verdict::deny, .reason = " ", .answers = {}},
                  false,
                  false,
                  "did not write mock-note.txt: writing it was denied"},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tmp / "mock-note.txt");
        // Makes asked[0] below the request of this case.
        asked.clear();
        answerWith(c.decision, c.strayFirst);
        RunOutput out = run(permissionMode::ask, "write a note");
        ASSERT_FALSE(out.err) << out.err->message();
        ASSERT_EQ(asked.size(), 1u);
        const approvalRequest& r = asked[0];
        EXPECT_FALSE(r.id.empty());
        EXPECT_EQ(r.kind, "edit");
        EXPECT_EQ(r.tool, "Write");
        EXPECT_EQ(r.file, "mock-note.txt");
        EXPECT_EQ(r.folder, realFolder());
        EXPECT_EQ(r.diff, "+a note from the korvane mock\n");
        EXPECT_FALSE(r.reason.empty());
        EXPECT_EQ(noteWritten(), c.written);
        // A search, not a test of the end, because the text for an allowed write goes on with the
        // folder.
        EXPECT_NE(out.result.Text.find(std::string("\n[korvane mock] ") + c.says), std::string::npos)
            << out.result.Text;
        // Pins the end as well: for the blank reason the search alone would also accept "was
        // denied ( )".
        if (!c.written) EXPECT_TRUE(out.result.Text.ends_with(c.says)) << out.result.Text;
    }
    EXPECT_TRUE(withdrawn.empty());
}

TEST_F(MockTurn, AllowForTheConversationHoldsForThatSessionOnly) {
    answerWith({.what = verdict::allowForConversation, .reason = "", .answers = {}});
    RunOutput first = run(permissionMode::ask, "write a note");
    ASSERT_FALSE(first.err) << first.err->message();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(noteWritten());
    const std::string session = first.result.Session;
    ASSERT_FALSE(session.empty());

    // The same session's next turn writes without asking.
    std::filesystem::remove(tmp / "mock-note.txt");
    // Nobody answers from here on. Were the mock to ask again, the run would reach its time limit
    // and return an error.
    onAsked = {};
    RunOutput again = run(permissionMode::ask, "write it again", session);
    ASSERT_FALSE(again.err) << again.err->message();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(noteWritten());

    // Another session is asked again.
    std::filesystem::remove(tmp / "mock-note.txt");
    answerWith({.what = verdict::deny, .reason = "", .answers = {}});
    RunOutput other = run(permissionMode::ask, "write a note");
    ASSERT_FALSE(other.err) << other.err->message();
    EXPECT_NE(other.result.Session, session);
    // One request from the first turn and one from this; the turn in between added none.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(noteWritten());
}

TEST_F(MockTurn, TheContextEndingWhileItWaitsWithdrawsTheRequest) {
    struct kase {
        const char* name;
        bool cancel;  // else the deadline passes
        const char* err;
    };
    for (const kase& c :
         {kase{"cancelled", true, "context canceled"}, kase{"time limit", false, "context deadline exceeded"}}) {
        SCOPED_TRACE(c.name);
        asked.clear();
        withdrawn.clear();
        // The cancelled case has 30s so that the cancel at about 50ms comes well before the
        // deadline; otherwise the error could be the other one.
        Context ctx = c.cancel ? Context::withTimeout(30s) : Context::withTimeout(300ms);
        onAsked = [&](const approvalRequest&) {
            if (c.cancel)
                answering.emplace_back([ctx] {
                    std::this_thread::sleep_for(50ms);
                    ctx.cancel();
                });
        };
        RunOutput out = run(permissionMode::ask, "write a note", {}, ctx);
        ASSERT_TRUE(out.err);
        EXPECT_EQ(out.err->message(), c.err);
        ASSERT_EQ(asked.size(), 1u);
        // Exactly one withdrawal, with the id that was asked, so a client can take down the right
        // question.
        EXPECT_EQ(withdrawn, std::vector<std::string>{asked[0].id});
        EXPECT_FALSE(noteWritten());
        // The text is filled in even though the run returns an error.
        EXPECT_TRUE(
            out.result.Text.ends_with("did not write mock-note.txt: the turn was stopped while waiting for a decision"))
            << out.result.Text;
    }
}

}  // namespace
}  // namespace korvane
