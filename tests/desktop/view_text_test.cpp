// What the desktop windows show, computed from plain state copies.
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "base/json.hpp"
#include "desktop/answer_queue.hpp"
#include "desktop/background_tasks.hpp"
#include "desktop/view_text.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

// Fills in just the device id and token, so both key fields keep their defaults. The result points
// to a const Client, which is why keyedIdentity copies it before adding keys.
std::shared_ptr<const Client> identity(const std::string& device, const std::string& token) {
    auto c = std::make_shared<Client>();
    c->DeviceID = device;
    c->DeviceToken = token;
    return c;
}

// One tool is found with a version, one is missing, and one is found with an empty version. The
// third case is why the expected agents line in the details tests ends with a check mark and a
// bare space.
AgentDetection detection() {
    AgentDetection d;
    d.of("claude") = {true, "/usr/bin/claude", "2.1.0 (Claude Code)", true};
    d.of("codex") = {false, "", "", false};
    d.of("agy") = {true, "/usr/bin/agy", "", false};
    return d;
}

// A view of a PC with the tools above.
stateView detected(stateView in) {
    // The view is taken by value, so a test can call this, change its own stateView and call it
    // again without the detection leaking back into it.
    in.detection = detection();
    return in;
}

// The time is a fixed instant, and tests that show it take the expected clock text from the record
// itself, so they need no hard-coded hour.
RequestRecord record(const std::string& job, const std::string& status, const std::string& preview) {
    RequestRecord r;
    r.At = Time::fromUnix(1765800000, 0, 3600);
    r.Direction = "sent";
    r.JobID = job;
    r.Backend = "claude";
    r.PromptPreview = preview;
    r.Status = status;
    return r;
}

// Each row pairs an identity and run state with the texts it must give. The button follows the
// provider identity alone: the last row has a client identity and still gets a disabled Connect.
TEST(CompactView, StatusLineAndConnectButtonFollowIdentityAndRunState) {
    struct row {
        bool provider, consumer, running;
        std::string status, connect;
        bool enabled;
    } rows[] = {
        {false, false, false, "Not enrolled (open Details)   ·   Client: not enrolled", "Connect", false},
        {true, false, false, "○ Disconnected   ·   Client: not enrolled", "Connect", true},
        {true, true, true, "● Connected   ·   Client: enrolled", "✓ Connected — Disconnect", true},
        {false, true, false, "Not enrolled (open Details)   ·   Client: enrolled", "Connect", false},
    };
    for (const row& r : rows) {
        stateView in;
        if (r.provider) in.cfg.Provider = identity("prov-device-1", "t");
        if (r.consumer) in.cfg.Consumer = identity("cons-device-1", "t");
        in.providerRunning = r.running;
        compactTexts t = compactView(detected(in));
        EXPECT_EQ(t.status, r.status);
        EXPECT_EQ(t.connect, r.connect);
        // The status text is added to the message because the loop runs several rows through one
        // line, and a bare true/false mismatch would not tell which row failed.
        EXPECT_EQ(t.connectEnabled, r.enabled) << r.status;
    }
}

TEST(CompactView, MeshAgentsCountersAndLastRequest) {
    stateView in;
    // A mesh id of blanks counts as none and shows as a dash. Further down, \" mesh-1\" keeps its
    // leading blank, which gives two spaces after \"Mesh:\", so blanks are ignored for the
    // emptiness test but not removed from the shown id.
    in.cfg.MeshID = "   ";
    compactTexts t = compactView(detected(in));
    EXPECT_EQ(t.meshAgents, "Mesh: —\nAgents: Claude ✓ · Codex ✗ · Agy ✓");
    EXPECT_EQ(t.counters,
              "Requests    sent 0  ·  received 0\nRunning 0  ·  completed 0  ·  failed 0\n\n"
              "Tokens in      0\nTokens out    0\nTotal tokens  0");
    EXPECT_EQ(t.last, "Last request: —");

    in.cfg.MeshID = " mesh-1";
    // The values are positional: sent 3, received 5, completed 4, failed 1, running 2, then 1200
    // tokens in and 340 out. The total of 1540 is computed by the view, and the 0.5 becomes
    // \"$0.5000\", a part that was absent while the cost was zero.
    in.counters = {3, 5, 4, 1, 2, 1200, 340, 0, 0.5, 0, 0};
    // The first record is the one shown as the last request, so the list has to be newest first.
    // Its preview holds a line break and quotes to show that both come out escaped and the preview
    // stays on one line.
    in.records = {record("job-2", "running", "fix the\nbuild \"now\""), record("job-1", "done", "older")};
    t = compactView(detected(in));
    EXPECT_EQ(t.meshAgents.substr(0, 14), "Mesh:  mesh-1\n");
    EXPECT_EQ(t.counters,
              "Requests    sent 3  ·  received 5\nRunning 2  ·  completed 4  ·  failed 1\n\n"
              "Tokens in      1200\nTokens out    340\nTotal tokens  1540   ·   $0.5000");
    EXPECT_EQ(t.last, "Last: [claude] running — " + in.records[0].At.clock() + "\n\"fix the\\nbuild \\\"now\\\"\"");
}

// With neither identity set, the missing values must still read as words or dashes, and the start,
// stop and ask buttons must all be off.
TEST(DetailsView, LinesWithoutAnyEnrolment) {
    stateView in;
    in.cfg.DefaultBackend = "claude";
    detailsTexts t = detailsView(detected(in));
    EXPECT_EQ(t.status, "Provider: not enrolled    Client: not enrolled    Mesh: —    Server: —");
    EXPECT_EQ(t.agents,
              "Agents on this PC:  Claude Code ✓ 2.1.0 (Claude Code)   ·   Codex not found   ·   Antigravity ✓ ");
    EXPECT_EQ(t.identities,
              "Identities (korvane device tokens, masked):  provider not enrolled   ·   client not enrolled");
    EXPECT_EQ(t.provider, "Provider: not enrolled   ·   work folder: —   ·   default agent: claude");
    EXPECT_EQ(t.requests, "Requests:  sent 0   ·   received 0   ·   running 0   ·   completed 0   ·   failed 0");
    EXPECT_EQ(t.tokens, "Tokens:  input 0   ·   output 0   ·   total 0      (prompt 0 chars · answer 0 chars)");
    EXPECT_FALSE(t.startEnabled);
    EXPECT_FALSE(t.stopEnabled);
    EXPECT_FALSE(t.askEnabled);
    EXPECT_EQ(t.histSig, "0/0/0/0");
    EXPECT_EQ(t.logText, "");
}

TEST(DetailsView, EnrolledRunningWithCountersLogsAndShortIds) {
    stateView in;
    in.cfg.Server = "https://relay.example:8788";
    in.cfg.MeshID = "mesh-42";
    in.cfg.WorkDir = "C:\\work";
    in.cfg.DefaultBackend = "";
    // Both masking cases are covered. This 17-character token shows its first four and last four
    // characters plus its length, while the ten-character one below becomes four dots with no
    // length. Device ids are cut to eight characters, and a shorter one such as \"abc\" is shown
    // whole.
    in.cfg.Provider = identity("0123456789abcdef", "tok-abcdefgh-1234");
    in.cfg.Consumer = identity("abc", "0123456789");
    in.providerRunning = true;
    // After the 100 and 50 tokens come 3 estimated requests, a cost of 0.25, 40 prompt characters
    // and 80 answer characters. The estimated and cost parts join the token line here, whereas the
    // all-zero counters of the previous test leave them out.
    in.counters = {1, 2, 1, 0, 2, 100, 50, 3, 0.25, 40, 80};
    in.records = {record("job-9", "running", "p")};
    in.logs = {"10:00:00 one", "10:00:01 two"};
    detailsTexts t = detailsView(detected(in));
    EXPECT_EQ(
        t.status,
        "Provider: ● RUNNING    Client: enrolled (device abc)    Mesh: mesh-42    Server: https://relay.example:8788");
    EXPECT_EQ(t.identities,
              "Identities (korvane device tokens, masked):  provider device 01234567, token tok-••••••1234 (17 chars)"
              "   ·   client device abc, token ••••");
    EXPECT_EQ(t.provider, "Provider: ● RUNNING   ·   work folder: C:\\work   ·   default agent: ");
    EXPECT_EQ(t.tokens,
              "Tokens:  input 100   ·   output 50   ·   total 150      (prompt 40 chars · answer 80 chars · 3 estimated"
              " · $0.2500)");
    EXPECT_FALSE(t.startEnabled);
    EXPECT_TRUE(t.stopEnabled);
    EXPECT_TRUE(t.askEnabled);
    // The signature ends with the completed, failed and running counts, here 1, 0 and 2, followed
    // by the status and job id of the first record.
    EXPECT_EQ(t.histSig, "1/1/0/2runningjob-9");
    // Log lines are joined by CR LF with none after the last one, so an empty log gives an empty
    // text.
    EXPECT_EQ(t.logText, "10:00:00 one\r\n10:00:01 two");

    // Stopping swaps the two buttons: an enrolled provider can be started when it is not running
    // and stopped when it is.
    in.providerRunning = false;
    t = detailsView(detected(in));
    EXPECT_TRUE(t.startEnabled);
    EXPECT_FALSE(t.stopEnabled);
    // The 18 characters cover \"Provider: stopped\" and the blank after it, which leaves the rest
    // of the line, already checked above, out of this comparison.
    EXPECT_EQ(t.status.substr(0, 18), "Provider: stopped ");

    // An enrolment in progress holds the button; allowing unsealed prompts shows.
    EXPECT_TRUE(t.enrolEnabled);
    in.enrolling = true;
    in.cfg.AllowUnsealed = true;
    t = detailsView(detected(in));
    EXPECT_FALSE(t.enrolEnabled);
    EXPECT_TRUE(t.identities.ends_with("   ·   ⚠ unsealed prompts allowed (allow_unsealed)")) << t.identities;
}

// Runs a real statsStore through a request's life, so the signature is checked against counters
// the store itself produced and not against hand-written ones.
TEST(DetailsView, HistorySignatureChangesWhenARequestStartsOrEnds) {
    statsStore store;
    // Takes a new snapshot at every call. The signature is computed from copies, so one snapshot
    // kept across begin and finish would go on giving the old text.
    auto sig = [&] {
        auto [c, recs] = store.snapshot();
        return historySignature(c, recs);
    };
    std::string empty = sig();
    // The returned handle names the record that finish must close. After begin the running count
    // is 1 and the record reads \"running\"; after finish that count is 0, completed is 1 and the
    // same job reads \"done\".
    auto rec = store.begin("sent", "job-1", "claude", "hello", "");
    std::string started = sig();
    RunResult res;
    res.Text = "answer";
    store.finish(rec, res, std::nullopt, std::chrono::steady_clock::now());
    std::string finished = sig();
    EXPECT_EQ(empty, "0/0/0/0");
    EXPECT_EQ(started, "1/0/0/1runningjob-1");
    EXPECT_EQ(finished, "1/1/0/0donejob-1");
    // A reset store gives the same signature as one that was never used, because both the counts
    // and the records are gone.
    store.reset();
    EXPECT_EQ(sig(), "0/0/0/0");
}

TEST(RecordDetails, IndentedJsonWithCrLfAndHtmlSafeEscapes) {
    RequestRecord r = record("job-1", "failed", "a <b> & c");
    // The 500 is nanoseconds: it appears as \".0000005\", with the trailing zeros of the fraction
    // dropped. The zero offset gives the \"Z\" at the end.
    r.At = Time::fromUnix(1765800000, 500, 0);
    r.Duration = std::chrono::milliseconds(1500);
    r.Error = "exit 1";
    std::string text = recordDetailsText(r);
    EXPECT_EQ(text,
              "{\r\n  \"at\": \"2025-12-15T12:00:00.0000005Z\",\r\n  \"direction\": \"sent\",\r\n"
              "  \"job_id\": \"job-1\",\r\n  \"backend\": \"claude\",\r\n"
              "  \"prompt_preview\": \"a \\u003cb\\u003e \\u0026 c\",\r\n  \"status\": \"failed\",\r\n"
              "  \"duration_ms\": 1500000000,\r\n  \"input_tokens\": 0,\r\n  \"output_tokens\": 0,\r\n"
              "  \"tokens_estimated\": false,\r\n  \"prompt_chars\": 0,\r\n  \"output_chars\": 0,\r\n"
              "  \"error\": \"exit 1\"\r\n}");
}

TEST(TrayMenu, SecondItemFollowsTheProviderState) {
    stats c;
    c.Sent = 3;
    c.Received = 5;
    // The two flags are running and enrolled, in that order. The menu keeps its three places in
    // each state, and just the middle text and check mark vary.
    auto running = trayMenuItems(c, true, true);
    // This has to stop the test on a mismatch, since the lines below index the items directly.
    ASSERT_EQ(running.size(), 3u);
    EXPECT_EQ(running[0].text, "Open korvane");
    EXPECT_EQ(running[0].id, controlId::trayOpen);
    EXPECT_EQ(running[1].text, "Connected   (sent 3 · received 5)");
    EXPECT_TRUE(running[1].checked);
    EXPECT_EQ(running[2].text, "Exit");
    EXPECT_EQ(running[2].id, controlId::trayExit);
    EXPECT_EQ(trayMenuItems(c, false, true)[1].text, "Connect");
    auto unenrolled = trayMenuItems(c, false, false)[1];
    EXPECT_EQ(unenrolled.text, "Connect (enrol in Details first)");
    EXPECT_FALSE(unenrolled.checked);

    // The flags have the same order as for the menu. Running leads to stop; when not running,
    // enrolment decides between starting and asking the user to enrol first.
    EXPECT_EQ(toggleActionFor(true, true), toggleAction::stop);
    EXPECT_EQ(toggleActionFor(false, true), toggleAction::start);
    EXPECT_EQ(toggleActionFor(false, false), toggleAction::enrolFirst);
}

TEST(FormValues, RoleAgentAndFinishedJobTexts) {
    EXPECT_EQ(enrollRoleFor(1), "consumer");
    EXPECT_EQ(enrollRoleFor(0), "provider");
    // An index of -1, as a list gives when nothing is selected, falls back to provider like index
    // 0.
    EXPECT_EQ(enrollRoleFor(-1), "provider");
    // The list entry \"home default\" is a label and no agent name. It maps to an empty name, the
    // same value a conversation without an agent of its own carries.
    EXPECT_EQ(askBackendName("home default"), "");
    EXPECT_EQ(askBackendName("codex"), "codex");

    Job j;
    j.Status = jobStatusFromText("pending");
    // An empty optional means the job has not ended. That differs from an ended job with empty
    // output, which would still give a text.
    EXPECT_FALSE(finishedJobText(j));
    j.Status = jobStatus::running;
    EXPECT_FALSE(finishedJobText(j));
    j.Status = jobStatus::done;
    j.Output = "the answer";
    EXPECT_EQ(finishedJobText(j), "the answer");
    j.Status = jobStatus::failed;
    j.Error = "agent exited with status 2";
    // A failed job keeps what it had written: the error comes on the first line and the partial
    // output follows it.
    j.Output = "partial";
    EXPECT_EQ(finishedJobText(j), "Job failed: agent exited with status 2\npartial");

    // While the job runs the field shows its transcript, once it ends the final text alone.
    struct row {
        std::string status, error, output, transcript;
        std::optional<std::string> shown;
    };
    // A running job gives a text once it has a transcript, headed by its id and status, as in
    // \"job j7 running\". The done row has a transcript too, but its output alone is shown. The
    // cancelled row has no output, so its text ends right after the error's line break.
    for (const row& r : std::vector<row>{
             {"pending", "", "", "", std::nullopt},
             {"running", "", "", "", std::nullopt},
             {"running", "", "", "[korvane mock] working on it\n", "job j7 running\n[korvane mock] working on it\n"},
             {"done", "", "the answer", "step 1\nstep 2\n", "the answer"},
             {"failed", "cancelled by the client", "", "step 1\n", "Job failed: cancelled by the client\n"},
         }) {
        Job k;
        k.ID = "j7";
        k.Status = jobStatusFromText(r.status);
        k.Error = r.error;
        k.Output = r.output;
        EXPECT_EQ(askBoxText(k, r.transcript), r.shown) << r.status << " " << r.transcript;
    }

    // The input mixes both kinds of line end. A bare LF gains a CR, while an existing CR LF stays
    // as it is and is not doubled.
    EXPECT_EQ(withCRLF("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(withCRLF("\n"), "\r\n");
}

conversationTurn turn(const std::string& job, const std::string& status, const std::string& question,
                      const std::string& answer) {
    conversationTurn t;
    t.jobID = job;
    t.status = jobStatusFromText(status);
    t.question = question;
    t.answer = answer;
    // The time is the real one, so tests build the expected heading from the turn's own askedAt.
    t.askedAt = Time::now();
    return t;
}

conversationSummary summary(const std::string& id, const std::string& title, const std::string& agent,
                            const Time& updated, const std::string& lastStatus) {
    conversationSummary s;
    s.head.id = id;
    s.head.title = title;
    s.head.agent = agent;
    s.head.updatedAt = updated;
    s.turnCount = 1;
    s.lastStatus = jobStatusFromText(lastStatus);
    return s;
}

TEST(ConversationView, ListKeepsTheBooksOrderWithAgentTimeAndUnfinishedState) {
    // One value serves both as the update time of the first entry and as the view's current time,
    // so that entry counts as today whenever the test runs.
    const Time now = Time::now();
    // Seven days in nanoseconds. The LL suffix matters: 604,800 seconds fit in an int, but their
    // product with a thousand million does not.
    const Time lastWeek = now.addNanos(-7 * 24 * 3600 * 1'000'000'000LL);
    const std::vector<conversationSummary> list{
        summary("c2", "refactor the parser", "codex", now, "running"),
        summary("c1", "hello", "", lastWeek, "done"),
        summary("c0", "stuck", "claude", lastWeek, "queued"),
    };
    conversation shown;
    shown.id = "c1";
    conversationTexts t = conversationView(list, shown, {}, now);
    ASSERT_EQ(t.lines.size(), 3u);
    // An entry of today shows hours and minutes, characters 11 to 15 of the log stamp, and an
    // older one shows the date, its first ten. The status is added for an unfinished last turn, so
    // the done entry ends after its date.
    EXPECT_EQ(t.lines[0], "refactor the parser  —  codex · " + now.logStamp().substr(11, 5) + " · running");
    EXPECT_EQ(t.lines[1], "hello  —  home default · " + lastWeek.logStamp().substr(0, 10));
    EXPECT_EQ(t.lines[2], "stuck  —  claude · " + lastWeek.logStamp().substr(0, 10) + " · queued");
    EXPECT_EQ(t.ids, (std::vector<std::string>{"c2", "c1", "c0"}));
    // The shown conversation is found by id: \"c1\" is the second entry, hence index 1. While it
    // is shown the fields for a new conversation are off, since its agent and folder are already
    // set.
    EXPECT_EQ(t.selected, 1);
    EXPECT_FALSE(t.newFieldsEnabled);

    // The list is rewritten when a line changes and only then.
    EXPECT_EQ(conversationView(list, std::nullopt, {}, now).listSig, t.listSig);
    // Works on a copy so that the signature in t and the list used by the later checks stay as
    // they were.
    auto finished = list;
    finished[0].lastStatus = jobStatus::done;
    EXPECT_NE(conversationView(finished, std::nullopt, {}, now).listSig, t.listSig);

    // None shown: the next question starts a conversation with the form's agent and folder.
    conversationTexts none = conversationView(list, std::nullopt, {}, now);
    EXPECT_EQ(none.selected, -1);
    EXPECT_TRUE(none.newFieldsEnabled);
    EXPECT_EQ(none.thread, noConversationHint);
    EXPECT_TRUE(conversationView({}, std::nullopt, {}, now).lines.empty());
    // One the book no longer lists (trimmed meanwhile) is shown without a line.
    shown.id = "gone";
    EXPECT_EQ(conversationView(list, shown, {}, now).selected, -1);
}

TEST(CompactView, HomePresenceAndWhatAQueuedQuestionWaitsFor) {
    const Time now = Time::now();
    // Two minutes ago, in nanoseconds. The offline rows take their expected hour and minute from
    // this same value.
    const Time lastPoll = now.addNanos(-120'000'000'000);
    struct row {
        homePresence home;
        std::string line, last;
    } rows[] = {
        {{homeState::online, now, ""}, "home PC online", "queued"},
        {{homeState::offline, lastPoll, ""},
         "home PC offline since " + lastPoll.logStamp().substr(11, 5),
         "queued: it will run when the home PC is back"},
        {{homeState::notRunning, {}, ""},
         "home PC not running the provider",
         "queued: it will run when the home PC is back"},
        {{homeState::unknown, {}, ""}, "home PC: asking the relay…", "queued"},
        {{homeState::unknown, {}, "Get \"https://r/v1/devices\": refused"},
         "home PC status unknown: Get \"https://r/v1/devices\": refused",
         "queued"},
    };
    // Just the offline and not-running states add the promise to run later. An unknown state, with
    // or without an error, leaves the plain \"queued\", because it does not tell that the home PC
    // is away.
    for (const row& r : rows) {
        stateView in;
        in.cfg.Consumer = identity("cons-device-1", "t");
        in.home = r.home;
        // The view must judge the last poll against the moment the table was built from, since
        // that decides whether a day is shown.
        in.now = now;
        in.records = {record("job-1", "queued", "p")};
        compactTexts t = compactView(detected(in));
        EXPECT_EQ(t.home, r.line);
        EXPECT_EQ(t.last, "Last: [claude] " + r.last + " — " + in.records[0].At.clock() + "\n\"p\"");
        // Both windows must show the same presence line for the same state.
        EXPECT_EQ(detailsView(detected(in)).home, r.line);
    }
    // A PC that is no client says nothing of a home PC.
    stateView provider;
    provider.cfg.Provider = identity("prov-device-1", "t");
    EXPECT_EQ(compactView(detected(provider)).home, "");
    // An offline since another day names the day.
    const Time yesterday = now.addNanos(-86'400'000'000'000);
    // The first 16 characters of the stamp are the date with hours and minutes, where an offline
    // time of today shows the last five of them alone.
    EXPECT_EQ(presenceText({homeState::offline, yesterday, ""}, now),
              "home PC offline since " + yesterday.logStamp().substr(0, 16));
}

// Three turns cover the three shapes of an answer: finished with usage, failed with partial
// output, and still running with text from the live transcript.
TEST(ConversationView, ThreadShowsEveryTurnWithItsStateAndTheRunningTurnsTranscript) {
    conversation c;
    c.id = "c1";
    c.title = "hello";
    c.agent = "claude";
    c.folder = "C:\\work\\app";
    c.session = "mock-0123456789abcdef";
    c.turns.push_back(turn("j1", "done", "hello", "hi there\nsecond line"));
    // 12 tokens in, 30 out, estimated, at a cost of 0.0012. The other turns have no usage, so
    // their heading stops at the status.
    c.turns[0].used = {12, 30, true, 0.0012};
    c.turns.push_back(turn("j2", "failed", "and then?", "partial"));
    c.turns[1].error = "cancelled by the client";
    c.turns.push_back(turn("j3", "running", "go on", ""));

    // The fields are the text, whether it is still growing, and the job it belongs to. It stands
    // in for the empty answer of the third turn because it is growing and names \"j3\".
    const answerText transcript{"job j3 running\n[korvane mock] working on it\n", true, "j3"};
    c.mode = "edits";
    conversationTexts t = conversationView({}, c, transcript, Time::now());
    EXPECT_EQ(t.heading, "hello   ·   claude   ·   C:\\work\\app   ·   3 turns   ·   session kept   ·   edits allowed");
    EXPECT_EQ(modeOfItem(t.modeIndex), permissionMode::edits);
    const std::string done = "Turn 1  ·  " + c.turns[0].askedAt.clock() +
                             "  ·  done  ·  12 in / 30 out tokens (estimated) · $0.0012\r\n"
                             "You: hello\r\nHome PC: hi there\r\nsecond line\r\n\r\n"
                             "Turn 2  ·  " +
                             c.turns[1].askedAt.clock() +
                             "  ·  failed\r\n"
                             "You: and then?\r\nHome PC: failed: cancelled by the client\r\npartial\r\n\r\n"
                             "Turn 3  ·  " +
                             c.turns[2].askedAt.clock() + "  ·  running\r\nYou: go on\r\nHome PC: ";
    EXPECT_EQ(t.thread, done + "job j3 running\r\n[korvane mock] working on it\r\n");
    // No follow-up while the last question waits for its answer; the window follows its job meanwhile.
    EXPECT_EQ(t.unfinishedJob, "j3");
    // Without the running turn the last one is the failed one, so no job is left to follow. The
    // turn is put back afterwards because the cases below change it by index.
    c.turns.pop_back();
    EXPECT_EQ(conversationView({}, c, transcript, Time::now()).unfinishedJob, "");
    c.turns.push_back(turn("j3", "running", "go on", ""));

    // The answer field's text stands in only for its own job while it grows.
    struct liveCase {
        answerText live;
        std::string status, shown;
    } cases[] = {
        {{"job j9 running\nother\n", true, "j9"}, "running", "working on it…"},
        {{"the final answer", false, "j3"}, "running", "working on it…"},
        {{}, "queued", "waiting for the home PC…"},
    };
    for (const liveCase& k : cases) {
        c.turns[2].status = jobStatusFromText(k.status);
        const std::string thread = conversationView({}, c, k.live, Time::now()).thread;
        EXPECT_TRUE(thread.ends_with("You: go on\r\nHome PC: " + k.shown)) << thread;
    }

    // A queued turn while the home PC is away says that it waits for it.
    c.turns[2].status = jobStatus::queued;
    // The presence is passed here, unlike in the calls above. It replaces the plain waiting text
    // of a queued turn with the reason, which includes the presence line in brackets.
    const std::string away = conversationView({}, c, {}, Time::now(), {homeState::notRunning, {}, ""}).thread;
    EXPECT_TRUE(
        away.ends_with("Home PC: queued: it will run when the home PC is back (home PC not running the provider)"))
        << away;

    // A conversation of the home default agent and folder, one turn, no session yet.
    conversation fresh;
    // Empty agent, folder and session show as the two home defaults and no session part, and a
    // count of one takes the singular \"1 turn\".
    fresh.title = "first";
    fresh.turns.push_back(turn("j1", "queued", "first", ""));
    // It kept no mode (an older korvane's file): its next question asks, as a new one does.
    const conversationTexts first = conversationView({}, fresh, {}, Time::now());
    EXPECT_EQ(first.heading, "first   ·   home default   ·   home work folder   ·   1 turn   ·   ask me");
    EXPECT_EQ(modeOfItem(first.modeIndex), permissionMode::ask);
    EXPECT_EQ(modeOfItem(conversationView({}, std::nullopt, {}, Time::now()).modeIndex), permissionMode::ask);
}

TEST(AnswerQueue, KeepsTheNewestFourInOrder) {
    answerQueue q;
    const std::vector<std::string> texts{"first", "second", "third", "fourth", "fifth", "answer"};
    // Six texts go into a queue of four. The push returns true while there is room, for indexes 0
    // to 3, and false for the last two, each of which drops the oldest entry. All but the last
    // text are marked as growing.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(q.push({texts[i], i + 1 < texts.size(), ""}), i < 4);
    // Starts at 2 because \"first\" and \"second\" were dropped, so the final answer is kept and
    // comes out last.
    for (size_t i = 2; i < texts.size(); ++i) {
        auto got = q.tryPop();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->text, texts[i]);
        EXPECT_EQ(got->growing, i + 1 < texts.size());
    }
    EXPECT_FALSE(q.tryPop());
}

TEST(BackgroundTasks, FailuresReachTheLogAndTheAnswerField) {
    test::TempDir dir;
    auto st = std::make_shared<state>(stateSetup{(dir / "config.json").string()});
    int changes = 0;
    st->setChangeHook([&] { ++changes; });

    // Port 1 on the local machine normally has no listener, so the enrolment fails without any
    // outside network. The failure has to end up as a log line, as the call gives nothing back
    // here.
    enrollFromForm(st, {"consumer", "https://127.0.0.1:1", "", "", "pc", "", "", ""});
    {
        auto logs = st->snapshot(viewLogs).logs;
        ASSERT_FALSE(logs.empty());
        EXPECT_NE(logs.back().find(" enrol: "), std::string::npos) << logs.back();
    }
    EXPECT_EQ(changes, 1);

    std::vector<std::string> answers;
    // The enrolment above failed, so the state has no client identity and the question ends at
    // once. The error arrives through the same callback as an answer, once and marked final, so a
    // waiting field is not left open.
    askUntilAnswered(st, "hello", "", "", "", [&](std::string a, bool final) {
        EXPECT_TRUE(final);
        answers.push_back(std::move(a));
    });
    EXPECT_EQ(answers, std::vector<std::string>{"Error: enrol as client first"});
}

// An identity with the keys trust signs and seals with; `pub` receives the signing key's public half.
std::shared_ptr<const Client> keyedIdentity(const std::string& device, std::string& pub) {
    // Copies the plain identity into a Client that can still be changed. The public half is
    // derived after the signing key is stored, so the two belong together.
    auto c = std::make_shared<Client>(*identity(device, "t"));
    c->PrivateKey = GeneratePrivateKey().value();
    c->SigningKey = generateSigningKey().value();
    pub = signingPublicKey(c->SigningKey).value();
    return c;
}

// Makes a new key pair at each call and keeps its public half alone. Two calls with the same name
// therefore give different keys, which the signature check for a replaced client relies on.
trustedClient trusted(const std::string& name, int64_t added) {
    std::string pub;
    (void)keyedIdentity("d-" + name, pub);
    return {name, pub, "seal-" + name, Time::fromUnix(added, 0, 0)};
}

TEST(TrustView, HomePCShowsItsCodeTheTrustedClientsAndTheSetting) {
    stateView in;
    const bool keyChanged = false;
    EXPECT_FALSE(trustView(trustFactsOf(in.cfg, keyChanged)).provider);
    EXPECT_EQ(trustView(trustFactsOf(in.cfg, keyChanged)).clientsState, "");
    EXPECT_EQ(trustView(trustFactsOf(in.cfg, keyChanged)).pinned, "");

    std::string homePub;
    in.cfg.Provider = keyedIdentity("home", homePub);
    trustTexts t = trustView(trustFactsOf(in.cfg, keyChanged));
    EXPECT_TRUE(t.provider);
    EXPECT_EQ(t.homeCode, "Safety code of this home PC: " + safetyCode(homePub));
    // Clients count as verified once trust is required or at least one client is trusted. Neither
    // holds yet, and an open invite alone does not change it.
    EXPECT_EQ(t.clientsState, "clients not verified");
    EXPECT_FALSE(t.requireTrusted);
    EXPECT_TRUE(t.clients.empty());
    EXPECT_EQ(t.pinned, "") << "a home PC alone is no client";
    EXPECT_FALSE(t.inviteOpen);
    in.cfg.Trust.Invites = {{"hash", 1}};
    EXPECT_TRUE(trustView(trustFactsOf(in.cfg, keyChanged)).inviteOpen);
    // Cleared so that the next result comes from the requirement alone.
    in.cfg.Trust.Invites.clear();

    // Required before the first invite: no unverified client's job runs, as the page says.
    in.cfg.Trust.RequireTrusted = true;
    t = trustView(trustFactsOf(in.cfg, keyChanged));
    EXPECT_TRUE(t.requireTrusted);
    EXPECT_EQ(t.clientsState, "clients verified");

    // Switched off again to show that a list of trusted clients is enough for \"clients
    // verified\".
    in.cfg.Trust.RequireTrusted = false;
    // The second time is 100,000 seconds after the first, a little over a day, so the shown dates
    // are 15 and 16 December.
    in.cfg.Trust.Clients = {trusted("laptop", 1765800000), trusted("büro-pc", 1765900000), trusted("phone", 1765900000)};
    in.cfg.Trust.Clients[2].Platform = "web";
    t = trustView(trustFactsOf(in.cfg, keyChanged));
    EXPECT_EQ(t.clientsState, "clients verified");
    ASSERT_EQ(t.clients.size(), 3u);
    EXPECT_EQ(t.clients[0], safetyCode(in.cfg.Trust.Clients[0].Key) + " · \"laptop\" · added 2025-12-15");
    EXPECT_EQ(t.clients[1], safetyCode(in.cfg.Trust.Clients[1].Key) + " · \"büro-pc\" · added 2025-12-16");
    EXPECT_EQ(t.clients[2], safetyCode(in.cfg.Trust.Clients[2].Key) + " · \"phone\" · web client · added 2025-12-16");
    // The keys stand in the same order as the shown lines, so the index of a line also finds its
    // key.
    EXPECT_EQ(t.keys, (std::vector<std::string>{in.cfg.Trust.Clients[0].Key, in.cfg.Trust.Clients[1].Key,
                                                in.cfg.Trust.Clients[2].Key}));

    // The list is rewritten when a client goes, even for one of the same name.
    const std::string before = t.clientsSig;
    in.cfg.Trust.Clients.erase(in.cfg.Trust.Clients.begin());
    EXPECT_NE(trustView(trustFactsOf(in.cfg, keyChanged)).clientsSig, before);
    // Name, date, position and list length are all as before; the key is the one difference, and
    // it must be enough to change the signature.
    in.cfg.Trust.Clients.insert(in.cfg.Trust.Clients.begin(), trusted("laptop", 1765800000));
    EXPECT_NE(trustView(trustFactsOf(in.cfg, keyChanged)).clientsSig, before) << "a new key under an old name";

    // A name made to pass for a code, as an older korvane may have stored it:
    // one printable line, quoted, after the client's real code.
    in.cfg.Trust.Clients = {trusted("x\u202e\n1111 2222 3333 4444 5555 \u00b7 \"y\"", 1765800000)};
    const std::string shown = "x\ufffd 1111 2222 3333 4444 5555 \u00b7 \"y\"";
    // The cleaning happens when the facts are collected. Quoting comes later in trustView, which
    // is why the inner quotes have a backslash in the shown line but not here.
    EXPECT_EQ(trustFactsOf(in.cfg, false).home->clients.at(0).name, shown);
    t = trustView(trustFactsOf(in.cfg, keyChanged));
    ASSERT_EQ(t.clients.size(), 1u);
    EXPECT_EQ(t.clients[0], safetyCode(in.cfg.Trust.Clients[0].Key) +
                                " \u00b7 \"x\ufffd 1111 2222 3333 4444 5555 \u00b7 \\\"y\\\"\" \u00b7 added 2025-12-15");
}

TEST(TrustView, ClientShowsThePinnedHomePCAndAChangedKey) {
    std::string homePub, ownPub;
    (void)keyedIdentity("home", homePub);
    stateView in;
    bool keyChanged = false;
    in.cfg.Consumer = keyedIdentity("laptop", ownPub);
    EXPECT_FALSE(trustView(trustFactsOf(in.cfg, keyChanged)).provider);
    EXPECT_EQ(trustView(trustFactsOf(in.cfg, keyChanged)).pinned,
              "Home PC not pinned: enrol this client with an invite from the home PC to verify it");

    in.cfg.Trust.HomeKey = homePub;
    // Builds the expected line for a pinned home PC, so the checks below differ in the state word
    // alone. It holds both codes, the home PC's and this client's own.
    auto with = [&](const std::string& state) {
        return "Home PC code: " + safetyCode(homePub) + "  ·  " + state + "  ·  this PC's code: " + safetyCode(ownPub);
    };
    EXPECT_EQ(trustView(trustFactsOf(in.cfg, keyChanged)).pinned, with("waiting for the home PC"));
    in.cfg.Trust.HomeIntroduced = true;
    EXPECT_EQ(trustView(trustFactsOf(in.cfg, keyChanged)).pinned, with("confirmed"));
    // The key is still pinned and introduced, yet the changed key wins over \"confirmed\" and
    // replaces the whole line, codes included.
    keyChanged = true;
    EXPECT_EQ(trustView(trustFactsOf(in.cfg, keyChanged)).pinned, "home PC key changed — not used");
    // The change flag is not part of the config, so detailsView can learn of it through the trust
    // facts in the view alone. They have to be filled in first.
    in.trust = trustFactsOf(in.cfg, keyChanged);
    EXPECT_EQ(detailsView(detected(in)).trust.pinned, "home PC key changed — not used");
}

TEST(TrustView, TheInviteShowsTheCodeTheHomePCShows) {
    test::TempDir dir;
    stateSetup setup{.cfgPath = (dir / "config.json").string()};
    // This state is a temporary made before the provider is put into the setup, so it has no home
    // key to invite with and the field shows the reason instead of an invite.
    EXPECT_EQ(inviteFieldText(state(setup).createInvite()), "no invite: enrol as provider first");

    std::string homePub;
    setup.cfg.Provider = keyedIdentity("home", homePub);
    setup.cfg.Trust.PairingCode = "pair-1";
    state st(setup);
    auto made = st.createInvite();
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(inviteFieldText(made), made->text);
    EXPECT_TRUE(made->text.starts_with("korvane2.")) << made->text;
    // The compact parts already carry the config and the trust facts, which is enough for both the
    // details view and the trust view below.
    stateView in = st.snapshot(compactViewParts);
    EXPECT_EQ(detailsView(detected(in)).trust.homeCode, "Safety code of this home PC: " + made->code);
    EXPECT_EQ(trustView(in.trust).clientsState, "clients not verified") << "an open invite verifies nobody yet";
}

TEST(WindowViews, OnlyTheDetailsWindowReadsTheLog) {
    state st;
    st.logf("one");
    EXPECT_TRUE(st.snapshot(compactViewParts).logs.empty());
    stateView in = st.snapshot(detailsViewParts);
    ASSERT_EQ(in.logs.size(), 1u);
    // Skips the time and its blank, eight characters and one, to compare the message alone.
    EXPECT_EQ(in.logs[0].substr(9), "one");
    EXPECT_FALSE(in.providerRunning);
}

}  // namespace
}  // namespace korvane
