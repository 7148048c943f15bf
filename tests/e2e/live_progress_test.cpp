// Live progress and cancel from the home PC's agent tool to the client's
// state, through the real relay and, for the old protocol, through a relay
// that knows none of the extensions.
#include <signal.h>

#include <fstream>

#include "mesh_fixture.hpp"
#include "protocol/bundle.hpp"
#include "protocol/crypto.hpp"
#include "testlib/tls.hpp"

namespace korvane {
namespace {

using namespace test;

class LiveProgress : public meshTest {
protected:
    // Follows a job as the page does, with `after`, until it ends; returns
    // every distinct transcript seen on the way.
    std::vector<watchedJob> follow(const std::string& id) {
        std::vector<watchedJob> seen;
        int64_t after = 0;
        eventually(
            [&] {
                auto w = client->watchJob(id, after);
                if (!w) return true;
                if (seen.empty() || w->progressSeq != after || w->job.Status != seen.back().job.Status)
                    seen.push_back(*w);
                after = w->progressSeq;
                return w->job.Status == jobStatus::done || w->job.Status == jobStatus::failed;
            },
            60s);
        return seen;
    }

    static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }
    static pid_t pidIn(const std::filesystem::path& p) {
        std::ifstream in(p);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
};

TEST_F(LiveProgress, TheMockSaysItIsWorkingBeforeItAnswers) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    auto submitted = client->submitAsk("hello", "", "");
    ASSERT_TRUE(submitted) << submitted.error().message();
    auto seen = follow(submitted->job.ID);
    ASSERT_FALSE(seen.empty());
    const watchedJob& last = seen.back();
    EXPECT_EQ(last.job.Status, jobStatus::done);
    EXPECT_EQ(last.progress, "[korvane mock] working on it\n");
    EXPECT_EQ(last.progressSeq, 1);
}

TEST_F(LiveProgress, ClaudeStepsReachTheClientInOrderBeforeItsAnswer) {
    // The tool holds its answer back until the test has seen its steps.
    const std::string gate = fromPath(tmp / "gate");
    writeTool(
        bin / "claude",
        "[ \"$1\" = --version ] && { echo 2.0.0; exit 0; }\n"
        "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s1\"}'\n"
        "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Looking at the build\"}]}}'\n"
        "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{\"command\":\"make test\"}}]}}'\n"
        "i=0; while [ ! -f \"" +
            gate +
            "\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
            "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"All green\","
            "\"usage\":{\"input_tokens\":120,\"output_tokens\":7},\"total_cost_usd\":0.0123,\"session_id\":\"s1\"}'\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    auto submitted = client->submitAsk("fix the build", "", "claude");
    ASSERT_TRUE(submitted) << submitted.error().message();

    const std::string steps = "Looking at the build\n\u25b6 Bash: make test\n";
    watchedJob running;
    int64_t after = 0;
    ASSERT_TRUE(eventually(
        [&] {
            auto w = client->watchJob(submitted->job.ID, after);
            if (!w) return false;
            running = *w;
            after = w->progressSeq;
            return w->progress == steps || (w->job.Status != jobStatus::running && w->job.Status != jobStatus::queued);
        },
        30s));
    EXPECT_EQ(running.job.Status, jobStatus::running);
    EXPECT_EQ(running.progress, steps);
    test::writeFile(tmp / "gate", "");

    auto seen = follow(submitted->job.ID);
    ASSERT_FALSE(seen.empty());
    const watchedJob& done = seen.back();
    EXPECT_EQ(done.job.Status, jobStatus::done);
    EXPECT_EQ(done.job.Output, "All green");
    EXPECT_EQ(done.progress, steps);
    EXPECT_EQ(done.job.Used.InputTokens, 120);
    EXPECT_EQ(done.job.Used.OutputTokens, 7);
    EXPECT_FALSE(done.job.Used.TokensEstimated);
    EXPECT_DOUBLE_EQ(done.job.Used.CostUSD, 0.0123);
}

// A script or an older page reads the job without `after`: it sees the
// transcript too, and its read is never held the way a read with `after` is.
TEST_F(LiveProgress, AReadWithoutAfterShowsTheTranscriptAtOnce) {
    const std::string talk = fromPath(tmp / "talk"), gate = fromPath(tmp / "gate");
    auto waitFor = [](const std::string& f) {
        return "i=0; while [ ! -f \"" + f + "\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    };
    writeTool(
        bin / "claude",
        "[ \"$1\" = --version ] && { echo 2.0.0; exit 0; }\n"
        "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s1\"}'\n" +
            waitFor(talk) +
            "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Looking\"}]}}'\n" +
            waitFor(gate) +
            "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done\","
            "\"usage\":{\"input_tokens\":1,\"output_tokens\":1},\"session_id\":\"s1\"}'\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    auto submitted = client->submitAsk("look", "", "claude");
    ASSERT_TRUE(submitted) << submitted.error().message();
    const std::string id = submitted->job.ID;
    auto read = [&](std::chrono::steady_clock::duration& took) {
        const auto t0 = std::chrono::steady_clock::now();
        auto w = client->watchJob(id, std::nullopt);
        took = std::chrono::steady_clock::now() - t0;
        return w;
    };
    std::chrono::steady_clock::duration took{};

    // Running, nothing said yet: the relay would hold a read; this one is not.
    ASSERT_TRUE(eventually([&] {
        auto w = read(took);
        return w && w->job.Status == jobStatus::running;
    }));
    auto w = read(took);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->progress, "");
    EXPECT_LT(took, 10s) << "held as a read with after is";

    test::writeFile(tmp / "talk", "");
    ASSERT_TRUE(eventually([&] {
        w = read(took);
        return w && w->progress == "Looking\n";
    })) << (w ? w->progress : w.error().message());
    // Read again while it runs on, silent: at once, and the chunk counts once.
    w = read(took);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->job.Status, jobStatus::running);
    EXPECT_EQ(w->progress, "Looking\n");
    EXPECT_EQ(w->progressSeq, 1);
    EXPECT_LT(took, 10s) << "held as a read with after is";

    test::writeFile(tmp / "gate", "");
    ASSERT_TRUE(eventually([&] {
        w = read(took);
        return w && w->job.Status == jobStatus::done;
    }));
    EXPECT_EQ(w->job.Output, "Done");
    EXPECT_EQ(w->progress, "Looking\n");
}

TEST_F(LiveProgress, CancelKillsTheToolAndWhatItStartedAndSaysSo) {
    // The tool starts a helper of its own and both wait far beyond the test.
    writeTool(bin / "claude", "[ \"$1\" = --version ] && { echo 2.0.0; exit 0; }\nsleep 300 &\necho $! > \"" +
                                  fromPath(tmp / "child.pid") + "\"\necho $$ > \"" + fromPath(tmp / "tool.pid") +
                                  "\"\nsleep 300\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));
    auto submitted = client->submitAsk("refactor everything", "", "claude");
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(eventually([&] { return alive(pidIn(tmp / "tool.pid")) && alive(pidIn(tmp / "child.pid")); }));
    const pid_t tool = pidIn(tmp / "tool.pid"), child = pidIn(tmp / "child.pid");

    auto cancelled = client->cancelJob(submitted->job.ID);
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    auto seen = follow(submitted->job.ID);

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().job.Status, jobStatus::failed);
    EXPECT_EQ(seen.back().job.Error, cancelledByClient);
    EXPECT_TRUE(eventually([&] { return !alive(tool) && !alive(child); }));

    // Both histories tell why the job ended.
    auto mine = client->snapshot(viewHistory).records;
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine[0].Status, "failed");
    EXPECT_EQ(mine[0].Error, cancelledByClient);
    EXPECT_TRUE(eventually([&] {
        auto theirs = home->snapshot(viewHistory).records;
        return !theirs.empty() && theirs[0].Error == cancelledByClient;
    }));
}

TEST_F(LiveProgress, AQueuedJobIsCancelledAtOnce) {
    enrolBoth();  // no provider runs: the job stays queued
    auto submitted = client->submitAsk("later", "", "");
    ASSERT_TRUE(submitted);
    auto cancelled = client->cancelJob(submitted->job.ID);
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ(cancelled->Status, jobStatus::failed);
    EXPECT_EQ(cancelled->Error, cancelledByClient);
    auto mine = client->snapshot(viewHistory).records;
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine[0].Error, cancelledByClient);
}

TEST_F(LiveProgress, ARelayWithoutTheExtensionsStillServesJobs) {
    // The relay as an older one is seen from outside: the extension routes
    // are unknown paths; everything else reaches the real relay.
    const std::string upstream = "127.0.0.1";
    const int upstreamPort = port;
    recordingServer old([&](const httplib::Request& req, httplib::Response& res) {
        const bool extension = req.path == "/v1/relay" || req.path.ends_with("/progress") ||
                               req.path.ends_with("/cancel") || req.path.ends_with("/release");
        if (extension) {
            res.status = 404;
            res.set_content("404 page not found\n", "text/plain");
            return;
        }
        httplib::SSLClient to(upstream, upstreamPort);
        to.enable_server_certificate_verification(false);
        to.set_read_timeout(30, 0);
        httplib::Headers headers;
        for (const char* h : {"X-Mesh-ID", "X-Device-ID", "X-Device-Token"})
            if (req.has_header(h)) headers.emplace(h, req.get_header_value(h));
        std::string target = req.target;
        auto r = req.method == "GET" ? to.Get(target, headers) : to.Post(target, headers, req.body, "application/json");
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        res.set_content(r->body, r->get_header_value("Content-Type"));
    });
    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    b.Server = old.url();
    b.CertFingerprint = CertFingerprintSHA256(old.cert().der);
    mesh.bundle = b.Encode();

    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    auto submitted = client->submitAsk("hello", "", "");
    ASSERT_TRUE(submitted) << submitted.error().message();
    auto seen = follow(submitted->job.ID);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().job.Status, jobStatus::done);
    EXPECT_NE(seen.back().job.Output.find("hello"), std::string::npos);
    EXPECT_TRUE(seen.back().progress.empty());

    auto queued = client->submitAsk("to cancel", "", "");
    ASSERT_TRUE(queued);
    auto refused = client->cancelJob(queued->job.ID);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "this relay cannot cancel jobs; the job runs to its end");

    // The provider asked once and then kept to the base protocol.
    size_t progressPosts = 0;
    for (const auto& r : old.requests()) progressPosts += r.target.ends_with("/progress") && r.method == "POST";
    EXPECT_EQ(progressPosts, 0u);
}

}  // namespace
}  // namespace korvane
