// A home PC and a client PC (two state records, as two korvane processes hold
// them) talking through the real korvane-relay on 127.0.0.1, with real agent
// processes (small scripts standing in for the tools).
#include "desktop/background_tasks.hpp"
#include "mesh_fixture.hpp"

#include <mutex>
#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::writeTool;

class Mesh : public test::meshTest {};

TEST_F(Mesh, EnrolmentThroughBundleFieldsAndEarlierDefaults) {
    auto h = home->enroll({"provider", "", "", "  " + mesh.homeBundle + "\n", "", "work", "mock", ""});
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->role, "agent");
    EXPECT_FALSE(h->deviceID.empty());

    // The saved file holds the pinned identity and the absolute work folder.
    auto saved = parseJSONStrict(test::readFile(tmp / "home" / "config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["provider"]["cert_fingerprint"], relay->fingerprint());
    EXPECT_EQ((*saved)["provider"]["device_id"], h->deviceID);
    EXPECT_EQ((*saved)["workdir"], fromPath(std::filesystem::current_path() / "work"));
    EXPECT_EQ((*saved)["default_backend"], "mock");
    EXPECT_EQ((*saved)["provider"]["private_key"].get<std::string>().size(), 44u);

    // Separate fields (server, mesh id, pairing code, pin) work as well.
    auto c = client->enroll({"Provider", relay->url(), mesh.id, mesh.code, "laptop", "", "", relay->fingerprint()});
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->role, "remote");

    // A later enrolment takes server and mesh from the earlier one.
    auto again = client->enroll({"consumer", "", "", mesh.code, "", "", "", relay->fingerprint()});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_NE(again->deviceID, c->deviceID);

    // Enrolling the client kept the provider identity, work folder and backend.
    saved = parseJSONStrict(test::readFile(tmp / "home" / "config.json"));
    auto h2 = home->enroll({"consumer", "", "", mesh.bundle, "", "", "", ""});
    ASSERT_TRUE(h2);
    saved = parseJSONStrict(test::readFile(tmp / "home" / "config.json"));
    EXPECT_EQ((*saved)["provider"]["device_id"], h->deviceID);
    EXPECT_EQ((*saved)["default_backend"], "mock");
    EXPECT_TRUE(saved->contains("consumer"));
}

TEST_F(Mesh, EnrolmentFailures) {
    auto r = home->enroll({"provider", relay->url(), "", "code", "", "", "", ""});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "mesh_id and pairing code are required");
    r = home->enroll({"provider", relay->url(), mesh.id, "", "", "", "", ""});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "mesh_id and pairing code are required");

    // A wrong pairing code, and a damaged bundle sent as a plain code.
    for (const std::string pairing : {"wrong-code", "korvane1.broken"}) {
        r = home->enroll({"provider", relay->url(), mesh.id, pairing, "", "", "", relay->fingerprint()});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("enrol failed: POST /v1/devices/join: ")) << r.error().message();
    }
    // A pin that does not match: nothing is stored.
    r = home->enroll({"provider", relay->url(), mesh.id, mesh.agentCode, "", "", "", std::string(64, 'a')});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("relay certificate fingerprint mismatch"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tmp / "home" / "config.json"));
    EXPECT_FALSE(home->startProvider(false));
    EXPECT_EQ(home->startProvider(false).error().message(), "enrol as provider first");
    EXPECT_EQ(client->submitAsk("x", "", "").error().message(), "enrol as client first");
    EXPECT_EQ(client->getJob("x").error().message(), "enrol as client first");
}

TEST_F(Mesh, MockJobRoundTripSealedBothWays) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    Job j = ask("hello \"home\"\n");
    EXPECT_EQ(j.Status, jobStatus::done);
    EXPECT_TRUE(j.Encrypted);  // the relay only saw sealed texts
    EXPECT_EQ(j.Output, "[korvane mock] home agent received: \"hello \\\"home\\\"\\n\" (cwd=" + work + ")");
    EXPECT_EQ(j.Prompt.size() > 100, true);  // the relay's copy of the prompt is sealed

    auto [cs, crecs] = client->stats().snapshot();
    EXPECT_EQ(cs.Sent, 1);
    EXPECT_EQ(cs.Completed, 1);
    EXPECT_EQ(cs.Running, 0);
    ASSERT_EQ(crecs.size(), 1u);
    EXPECT_EQ(crecs[0].Backend, "home default");
    EXPECT_EQ(crecs[0].Status, "done");
    auto [hs, hrecs] = home->stats().snapshot();
    EXPECT_EQ(hs.Received, 1);
    EXPECT_EQ(hs.Completed, 1);
    ASSERT_EQ(hrecs.size(), 1u);
    EXPECT_EQ(hrecs[0].Backend, "claude");
    EXPECT_TRUE(hrecs[0].Used.TokensEstimated);
    EXPECT_EQ(hrecs[0].Used.OutputTokens, estimateTokens(j.Output));

    // A second read of the finished job changes nothing.
    ASSERT_TRUE(client->getJob(j.ID));
    EXPECT_EQ(client->stats().snapshot().first.Completed, 1);
    EXPECT_EQ(countLines(*home, "job " + j.ID + " done ("), 1u);
}

TEST_F(Mesh, FakeClaudeWithUsageAndCost) {
    writeTool(bin / "claude",
              "case \"$1\" in --version) echo '9.9 (fake)'; exit 0;; esac\n"
              "echo 'warming up' >&2\n"
              "printf '{\"result\":\"answer in %s\",\"is_error\":false,\"usage\":{\"input_tokens\":120,"
              "\"output_tokens\":7},\"total_cost_usd\":0.0123}\\n' \"$(pwd)\"\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    Job j = ask("explain", "sub", "claude");
    EXPECT_EQ(j.Status, jobStatus::done);
    EXPECT_EQ(j.Output, "answer in " + work + "/sub");
    EXPECT_EQ(j.Used.InputTokens, 120);
    EXPECT_EQ(j.Used.OutputTokens, 7);
    EXPECT_FALSE(j.Used.TokensEstimated);
    EXPECT_DOUBLE_EQ(j.Used.CostUSD, 0.0123);

    auto [cs, crecs] = client->stats().snapshot();
    EXPECT_EQ(cs.InputTokens, 120);
    EXPECT_EQ(cs.OutputTokens, 7);
    EXPECT_DOUBLE_EQ(cs.CostUSD, 0.0123);
    EXPECT_EQ(cs.EstimatedTokens, 0);
    auto [hs, hrecs] = home->stats().snapshot();
    EXPECT_EQ(hs.InputTokens, 120);
    EXPECT_DOUBLE_EQ(hs.CostUSD, 0.0123);
    EXPECT_EQ(hrecs[0].Cwd, "sub");
    EXPECT_NE(hrecs[0].line().find("tokens in 120 / out 7 $0.0123"), std::string::npos);
}

TEST_F(Mesh, RefusedJobsCarryTheirErrors) {
    std::filesystem::create_directories(tmp / "outside");
    std::filesystem::create_directory_symlink(tmp / "outside", tmp / "work" / "link");
    test::writeFile(tmp / "work" / "file.txt", "x");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    const std::string outside = fromPath(tmp / "outside");
    struct c {
        std::string cwd, backend, error;
    };
    for (const auto& t : std::vector<c>{
             {"../outside", "mock", "folder " + outside + " is outside the provider workdir " + work},
             {outside, "mock", "folder " + outside + " is outside the provider workdir " + work},
             {"link", "mock", "folder " + work + "/link is outside the provider workdir " + work},
             {"file.txt", "mock", "folder does not exist on provider PC: " + work + "/file.txt"},
             {"", "nope", "unknown backend \"nope\" (this agent supports: claude, codex, agy)"},
             {"", "codex", "backend \"codex\" not found on this PC (not on PATH)"},
         }) {
        Job j = ask("p", t.cwd, t.backend);
        EXPECT_EQ(j.Status, jobStatus::failed) << t.cwd << " " << t.backend;
        EXPECT_EQ(j.Error, t.error);
        EXPECT_EQ(j.Output, "");
    }
    auto [cs, recs] = client->stats().snapshot();
    EXPECT_EQ(cs.Failed, 6);
    EXPECT_EQ(home->stats().snapshot().first.Failed, 6);
}

// The desktop window's ask task: it names the job, follows it until its end
// and hands over the transcript while the job runs (the mock's one line, when
// the read catches the job before its answer) and then one final text, the
// answer or the failure with its output.
TEST_F(Mesh, DesktopAskTaskDeliversTheAnswerOrTheFailure) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    auto askOnce = [&](const std::string& prompt, const std::string& folder, const std::string& backend) {
        std::vector<std::pair<std::string, bool>> got;
        std::string id;
        askUntilAnswered(
            client, prompt, folder, backend, "",
            [&](std::string t, bool final) { got.emplace_back(std::move(t), final); },
            [&](const askedJob& submitted) { id = submitted.job.ID; }, 100ms);
        EXPECT_FALSE(id.empty());
        for (size_t i = 0; i + 1 < got.size(); ++i)
            EXPECT_EQ(got[i], std::pair("job " + id + " running\n[korvane mock] working on it\n", false));
        EXPECT_TRUE(!got.empty() && got.back().second);
        return got.empty() ? std::string() : got.back().first;
    };
    EXPECT_EQ(askOnce("hi", "", ""), "[korvane mock] home agent received: \"hi\" (cwd=" + work + ")");
    EXPECT_EQ(askOnce("hi", "../x", ""),
              "Job failed: folder " + fromPath(tmp / "x") + " is outside the provider workdir " + work + "\n");
    EXPECT_EQ(client->stats().snapshot().first.Completed, 1);
    EXPECT_EQ(client->stats().snapshot().first.Failed, 1);
}

// The desktop window's follow-up: the ask task names the conversation its
// question went to, and a question asked in it continues the agent's session.
TEST_F(Mesh, DesktopAskTaskContinuesTheConversationItNames) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    auto askIn = [&](const std::string& prompt, const std::string& conversation, askedJob& asked) {
        std::string last;
        askUntilAnswered(
            client, prompt, "", "", conversation,
            [&](std::string t, bool final) {
                if (final) last = std::move(t);
            },
            [&](const askedJob& a) { asked = a; }, 100ms);
        return last;
    };
    askedJob first, second;
    EXPECT_EQ(askIn("first", "", first), "[korvane mock] home agent received: \"first\" (cwd=" + work + ")");
    ASSERT_FALSE(first.conversation.empty());
    const std::string answer = askIn("second", first.conversation, second);
    EXPECT_EQ(second.conversation, first.conversation);
    EXPECT_TRUE(answer.starts_with("[korvane mock] home agent received: \"second\" (cwd=" + work +
                                   ") (turn 2 of session mock-"))
        << answer;
    auto c = client->conversations().find(first.conversation);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->turns.size(), 2u);
    EXPECT_EQ(c->turns[1].jobID, second.job.ID);
    EXPECT_EQ(c->turns[1].status, jobStatus::done);
    EXPECT_EQ(c->turns[1].answer, answer);

    askedJob none;
    EXPECT_EQ(askIn("third", "no-such-conversation", none), "Error: conversation not found");
    EXPECT_TRUE(none.job.ID.empty());
}

// The window's Cancel on a question no home PC has picked up: the ask task,
// held on the relay, sees the job end and shows why.
TEST_F(Mesh, DesktopAskTaskEndsWithTheCancelOfAQueuedJob) {
    enrolBoth();  // no provider runs: the job stays queued
    std::mutex mu;
    std::string id;
    std::vector<std::string> got;
    std::thread task([&] {
        askUntilAnswered(
            client, "never picked up", "", "", "",
            [&](std::string t, bool final) {
                std::lock_guard lk(mu);
                EXPECT_TRUE(final);
                got.push_back(std::move(t));
            },
            [&](const askedJob& submitted) {
                std::lock_guard lk(mu);
                id = submitted.job.ID;
            },
            100ms);
    });
    auto submittedID = [&] {
        std::lock_guard lk(mu);
        return id;
    };
    // The task ends only with its job: nothing may return before the join.
    const bool submitted = eventually([&] { return !submittedID().empty(); });
    auto job = submitted ? client->cancelJob(submittedID()) : Result<Job>(fail("never submitted"));
    if (!job) relay->stop();  // the task then fails to read and ends
    task.join();
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->Status, jobStatus::failed);
    EXPECT_EQ(job->Error, "cancelled by the client");
    EXPECT_EQ(got, std::vector<std::string>{"Job failed: cancelled by the client\n"});
}

TEST_F(Mesh, TheProviderOutlivesARelayThatGoesAwayAndComesBack) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    EXPECT_EQ(ask("first").Status, jobStatus::done);
    relay->stop();
    ASSERT_TRUE(eventually([&] { return countLines(*home, "provider poll: ") >= 2; }));
    startRelay();
    EXPECT_EQ(ask("second").Status, jobStatus::done);
    EXPECT_TRUE(home->snapshot().providerRunning);
}

TEST_F(Mesh, StoppingDuringAJobFinishesAndAnswersIt) {
    writeTool(bin / "claude",
              "case \"$1\" in --version) echo 1.0; exit 0;; esac\n"
              "sleep 1\necho \"slow answer\"\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    auto submitted = client->submitAsk("take your time", "", "");
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(eventually([&] { return home->stats().snapshot().first.Running == 1; }));
    home->stopProvider();
    EXPECT_FALSE(home->snapshot().providerRunning);  // the flag drops at once
    Job j;
    ASSERT_TRUE(eventually([&] {
        auto r = client->getJob(submitted->job.ID);
        if (r) j = *r;
        return r && r->Status == jobStatus::done;
    }));
    EXPECT_EQ(j.Output, "slow answer\n");
    EXPECT_TRUE(eventually([&] { return home->liveLoops() == 0; }));
}

TEST_F(Mesh, AStopAndANewStartDuringAJobLeaveExactlyOneLoop) {
    writeTool(bin / "claude",
              "case \"$1\" in --version) echo 1.0; exit 0;; esac\n"
              "sleep 1\necho \"answer $*\"\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    auto first = client->submitAsk("one", "", "");
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return home->stats().snapshot().first.Running == 1; }));
    home->stopProvider();
    ASSERT_TRUE(home->startProvider(false));
    EXPECT_EQ(home->liveLoops(), 2u);  // the old one is still answering its job

    ASSERT_TRUE(eventually([&] {
        auto r = client->getJob(first->job.ID);
        return r && r->Status == jobStatus::done;
    }));
    ASSERT_TRUE(eventually([&] { return home->liveLoops() == 1; }));
    EXPECT_TRUE(home->snapshot().providerRunning);  // the old loop's end did not clear the new one's flag
    EXPECT_EQ(ask("two").Status, jobStatus::done);
    EXPECT_EQ(home->stats().snapshot().first.Completed, 2);
}

}  // namespace
}  // namespace korvane
