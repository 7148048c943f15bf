// Which mode a job runs in on the home PC, and what its answer then says.
#include <gtest/gtest.h>

#include "app/home/run_mode.hpp"

namespace korvane {
namespace {

// Sets just the two fields these cases vary. The mode is free text, so a case can pass an empty or
// unknown name; an unsigned job is std::nullopt instead.
std::optional<admittedJob> signedWith(const std::string& mode, bool approvals) {
    admittedJob a;
    a.content.Mode = mode;
    a.content.Approvals = approvals;
    return a;
}

TEST(RunMode, TheClientsModeCappedAndReadOnlyWhereNobodyCanBeAsked) {
    using enum permissionMode;
    const std::string ceilingNote = "(ran as \"edits allowed\": the most a remote question may do on this home PC)";
    const std::string clientNote = "(ran read only: this client cannot answer the agent's requests)";
    // The facts are, in order, the highest mode allowed, whether the relay carries the agent's
    // requests, and whether the agent can ask. Full auto under a full auto ceiling runs even with
    // an agent that cannot ask, while edits then falls to read only. A client that does not answer
    // gets read only even for full auto. An unsigned job and an empty or unknown mode also give
    // read only, but with an empty note.
    struct tcase {
        const char* what;
        std::optional<admittedJob> signer;
        runModeFacts facts;
        permissionMode mode;
        std::string note;
    } cases[] = {
        {"as asked", signedWith("ask", true), {edits, true, true}, ask, ""},
        {"edits under the default ceiling", signedWith("edits", true), {edits, true, true}, edits, ""},
        {"full auto above the ceiling", signedWith("full-auto", true), {edits, true, true}, edits, ceilingNote},
        {"full auto once the owner allows it", signedWith("full-auto", true), {fullAuto, true, true}, fullAuto, ""},
        {"full auto with an agent that cannot ask", signedWith("full-auto", true), {fullAuto, true, false}, fullAuto, ""},
        {"a ceiling of read only",
         signedWith("ask", true),
         {readOnly, true, true},
         readOnly,
         "(ran as \"read only\": the most a remote question may do on this home PC)"},
        {"an older client: no mode at all", signedWith("", false), {edits, true, true}, readOnly, ""},
        {"a mode that is not a name", signedWith("root", true), {edits, true, true}, readOnly, ""},
        {"a client that does not answer", signedWith("ask", false), {edits, true, true}, readOnly, clientNote},
        {"full auto from a client that does not answer",
         signedWith("full-auto", false),
         {fullAuto, true, true},
         readOnly,
         clientNote},
        {"an unsigned job", std::nullopt, {fullAuto, true, true}, readOnly, ""},
        {"a relay that cannot carry the requests",
         signedWith("ask", true),
         {edits, false, true},
         readOnly,
         "(ran read only: the relay cannot carry the agent's requests)"},
        {"an agent that cannot ask",
         signedWith("edits", true),
         {edits, true, false},
         readOnly,
         "(ran read only: this agent cannot ask for approval)"},
    };
    for (const auto& c : cases) {
        // Puts the row's description into a failure message, since the checks in the loop are
        // shared by all rows.
        SCOPED_TRACE(c.what);
        auto m = modeForJob(c.signer, c.facts);
        // Compared by name, so a mismatch prints readable modes instead of bare enum values.
        EXPECT_EQ(modeName(m.mode), modeName(c.mode));
        EXPECT_EQ(m.note, c.note);
    }
}

// One newline at the end of the answer is absorbed, so "done" and "done\n" both leave a single
// blank line before the note. An empty answer gets no leading newlines, and an empty note leaves
// the answer as it was.
TEST(RunMode, TheNoteFollowsTheAnswerOnALineOfItsOwn) {
    EXPECT_EQ(withNote("done", ""), "done");
    EXPECT_EQ(withNote("done", "(n)"), "done\n\n(n)");
    EXPECT_EQ(withNote("done\n", "(n)"), "done\n\n(n)");
    EXPECT_EQ(withNote("", "(n)"), "(n)");
}

}  // namespace
}  // namespace korvane
