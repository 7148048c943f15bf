// The relay API through the real relay client, pinned by the fingerprint the
// relay prints and enrolled with the bundle the operator command prints.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "protocol/crypto.hpp"
#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results

class RelayAPI : public test::RelayTest {};

TEST_F(RelayAPI, OneJobFromEnrolmentToAnswerSealedBothWays) {
    start();
    auto [bundle, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bundle.CertFingerprint, relay->fingerprint());
    EXPECT_EQ(bundle.Server, url());
    EXPECT_EQ(bundle.MeshID, mesh.id);

    Client agent = enrol(mesh.homeBundle, "agent", "home-pc");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    EXPECT_FALSE(agent.DeviceID.empty());
    EXPECT_NE(agent.DeviceID, remote.DeviceID);
    EXPECT_GE(agent.DeviceToken.size(), 43u);

    auto devices = remote.Devices();
    ASSERT_TRUE(devices) << devices.error().message();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].DeviceID, agent.DeviceID);  // agents first
    EXPECT_EQ((*devices)[0].Role, "agent");
    EXPECT_EQ((*devices)[0].Name, "home-pc");
    EXPECT_EQ((*devices)[0].PublicKey, agent.PublicKey());
    EXPECT_EQ((*devices)[1].PublicKey, remote.PublicKey());
    EXPECT_FALSE((*devices)[1].LastSeen.isZero());

    auto sub = remote.SubmitJob("list the files", "/work", "mock");
    ASSERT_FALSE(errorOf(sub)) << errorOf(sub)->message();
    EXPECT_EQ(jobOf(sub).Status, jobStatus::queued);
    EXPECT_TRUE(jobOf(sub).Encrypted);
    EXPECT_EQ(jobOf(sub).FromDeviceID, remote.DeviceID);
    EXPECT_EQ(jobOf(sub).FromPublicKey, remote.PublicKey());
    EXPECT_EQ(jobOf(sub).ID.size(), 32u);

    auto polled = agent.PollJob();
    ASSERT_FALSE(errorOf(polled)) << errorOf(polled)->message();
    ASSERT_TRUE(gotJob(polled));
    EXPECT_EQ(jobOf(polled).ID, jobOf(sub).ID);
    EXPECT_EQ(jobOf(polled).Prompt, "list the files");  // opened with the agent's key
    EXPECT_EQ(jobOf(polled).Status, jobStatus::running);
    EXPECT_EQ(jobOf(polled).Cwd, "/work");
    EXPECT_EQ(jobOf(polled).Backend, "mock");
    EXPECT_EQ(jobOf(polled).FromPublicKey, remote.PublicKey());

    SubmitResultRequest res;
    res.Output = "a.txt b.txt";
    res.Used.InputTokens = 12;
    res.Used.OutputTokens = 34;
    res.Used.TokensEstimated = true;
    res.Used.CostUSD = 0.25;
    ASSERT_TRUE(agent.SubmitResult(jobOf(polled).ID, res, jobOf(polled).FromPublicKey));

    auto got = remote.GetJob(jobOf(sub).ID);
    ASSERT_FALSE(errorOf(got)) << errorOf(got)->message();
    EXPECT_EQ(jobOf(got).Status, jobStatus::done);
    EXPECT_EQ(jobOf(got).Output, "a.txt b.txt");  // sealed on the way, opened by the client
    EXPECT_TRUE(jobOf(got).Encrypted);
    EXPECT_EQ(jobOf(got).Used.InputTokens, 12);
    EXPECT_EQ(jobOf(got).Used.OutputTokens, 34);
    EXPECT_TRUE(jobOf(got).Used.TokensEstimated);
    EXPECT_DOUBLE_EQ(jobOf(got).Used.CostUSD, 0.25);
    EXPECT_FALSE(jobOf(got).FinishedAt.isZero());
    EXPECT_FALSE(jobOf(got).CreatedAt.isZero());

    // The log tells what happened without any secret or content.
    std::string log = relay->log();
    EXPECT_NE(log.find("\"path\":\"/v1/agent/poll\""), std::string::npos);
    for (const std::string& secret : {agent.DeviceToken, remote.DeviceToken, mesh.code, std::string("list the files"),
                                      std::string("a.txt b.txt"), agent.PrivateKey}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "log holds " << secret;
    }
}

TEST_F(RelayAPI, UnsealedJobsAndFailedAnswers) {
    start();
    // An agent without a key makes the client send its prompt as it is.
    Client agent;
    {
        auto [b, ok] = DecodeBundle(mesh.homeBundle);
        ASSERT_TRUE(ok);
        agent.BaseURL = b.Server;
        agent.MeshID = b.MeshID;
        agent.CertFingerprint = b.CertFingerprint;
        agent.PrivateKey = "not a key";  // PublicKey() is then empty and left out
        ASSERT_TRUE(agent.Join(b.PairingCode, "keyless", "agent", "linux"));
    }
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    auto sub = remote.SubmitJob("plain", "", "", /*allowUnsealed=*/true);
    ASSERT_FALSE(errorOf(sub));
    EXPECT_FALSE(jobOf(sub).Encrypted);
    auto polled = agent.PollJob();
    ASSERT_TRUE(gotJob(polled));
    EXPECT_EQ(jobOf(polled).Prompt, "plain");
    SubmitResultRequest res;
    res.Error = "agent crashed";
    ASSERT_TRUE(agent.SubmitResult(jobOf(polled).ID, res, ""));
    auto got = remote.GetJob(jobOf(sub).ID);
    EXPECT_EQ(jobOf(got).Status, jobStatus::failed);
    EXPECT_EQ(jobOf(got).Error, "agent crashed");
    EXPECT_EQ(jobOf(got).EndedBy, "");  // the agent's answer, not the relay's end
    EXPECT_FALSE(jobOf(got).Encrypted);
}

TEST_F(RelayAPI, RefusesWhatADeviceMayNotDo) {
    // One device may fill the whole queue here, which the mesh's bound then stops.
    start({"--poll-wait", "200ms", "--max-queued-jobs", "3", "--max-queued-per-device", "3"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    Client remote2 = enrol(mesh.bundle, "remote", "tablet");
    test::meshInfo other = test::createMesh(dataDir(), url(), scratch());
    Client otherAgent = enrol(other.homeBundle, "agent", "stranger");
    Client otherRemote = enrol(other.bundle, "remote", "stranger-laptop");

    auto job = jobOf(remote.SubmitJob("p", "", ""));
    ASSERT_FALSE(job.ID.empty());

    Client wrongToken = remote;
    wrongToken.DeviceToken[0] = wrongToken.DeviceToken[0] == 'A' ? 'B' : 'A';
    Client wrongMesh = remote;
    wrongMesh.MeshID = other.id;
    Client anonymous = remote;
    anonymous.DeviceID.clear();  // sends no credentials at all

    EXPECT_EQ(statusOf(errorOf(wrongToken.GetJob(job.ID))), "401");
    EXPECT_EQ(statusOf(errorOf(wrongMesh.GetJob(job.ID))), "401");
    EXPECT_EQ(statusOf(anonymous.Devices()), "401");
    EXPECT_EQ(statusOf(errorOf(remote.PollJob())), "403");              // a remote polling
    EXPECT_EQ(statusOf(errorOf(agent.SubmitJob("p", "", ""))), "403");  // an agent submitting
    EXPECT_EQ(statusOf(errorOf(otherRemote.GetJob(job.ID))), "404");    // another mesh's job
    EXPECT_EQ(statusOf(errorOf(remote2.GetJob(job.ID))), "404");        // another device's job
    EXPECT_EQ(statusOf(errorOf(agent.GetJob(job.ID))), "404");
    EXPECT_EQ(statusOf(errorOf(remote.GetJob("no-such-job"))), "404");
    EXPECT_EQ(statusOf(errorOf(otherAgent.PollJob())), "ok");  // sees nothing of this mesh
    EXPECT_FALSE(gotJob(otherAgent.PollJob()));

    SubmitResultRequest res;
    res.Output = "x";
    EXPECT_EQ(statusOf(agent.SubmitResult(job.ID, res, "")), "403");  // not handed out yet
    auto polled = agent.PollJob();
    ASSERT_TRUE(gotJob(polled));
    EXPECT_EQ(statusOf(otherAgent.SubmitResult(job.ID, res, "")), "404");  // another mesh's job id
    EXPECT_EQ(statusOf(remote.SubmitResult(job.ID, res, "")), "403");      // a remote answering
    EXPECT_EQ(statusOf(agent.SubmitResult(job.ID, res, "")), "ok");
    EXPECT_EQ(statusOf(agent.SubmitResult(job.ID, res, "")), "409");  // a second result
    EXPECT_EQ(jobOf(remote.GetJob(job.ID)).Output, "x");

    // Bodies beyond 8 MiB, and queues beyond their limit.
    EXPECT_EQ(statusOf(errorOf(remote.SubmitJob(std::string(8u << 20, 'a'), "", ""))), "413");
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(errorOf(remote.SubmitJob("q", "", "")));
    auto full = remote.SubmitJob("q", "", "");
    EXPECT_EQ(statusOf(errorOf(full)), "429");
    EXPECT_NE(errorOf(full)->message().find("too many queued jobs"), std::string::npos);
    EXPECT_EQ(statusOf(errorOf(otherRemote.SubmitJob("q", "", ""))), "ok");  // the limit is per mesh
}

TEST_F(RelayAPI, JoinChecksMeshCodeRoleAndKey) {
    start();
    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    auto attempt = [&](std::string meshID, std::string code, std::string role, std::string key = "") {
        Client c;
        c.BaseURL = b.Server;
        c.MeshID = meshID;
        c.CertFingerprint = b.CertFingerprint;
        if (!key.empty()) c.PrivateKey = key;
        return statusOf(c.Join(code, "pc", role, "linux"));
    };
    // The clients' code seats clients only; the owner's agent code seats either.
    EXPECT_EQ(attempt(b.MeshID, mesh.agentCode, "agent"), "ok");
    EXPECT_EQ(attempt(b.MeshID, mesh.agentCode, "remote"), "ok");
    EXPECT_EQ(attempt(b.MeshID, b.PairingCode, "remote"), "ok");
    EXPECT_EQ(attempt(b.MeshID, b.PairingCode, "agent"), "403");
    EXPECT_EQ(attempt(b.MeshID, b.PairingCode + "+", "agent"), "403");
    EXPECT_EQ(attempt(b.MeshID, mesh.agentCode.substr(0, mesh.agentCode.size() - 1), "agent"), "403");
    EXPECT_EQ(attempt(b.MeshID, b.PairingCode, "Agent"), "400");
    EXPECT_EQ(attempt(b.MeshID, b.PairingCode, ""), "400");
    EXPECT_EQ(attempt(b.MeshID, b.PairingCode + "x", "agent"), "403");
    EXPECT_EQ(attempt(b.MeshID, "", "agent"), "403");
    EXPECT_EQ(attempt("no-such-mesh", b.PairingCode, "agent"), "403");
    // A key text of the right shape that is no point of the curve: clients
    // could not seal for it, so it is refused.
    Client c;
    c.BaseURL = b.Server;
    c.MeshID = b.MeshID;
    c.CertFingerprint = b.CertFingerprint;
    std::string notAPoint = base64Encode(std::string(1, '\x04') + std::string(64, '\x01'));
    JoinRequest jr{b.MeshID, mesh.agentCode, "pc", "agent", "linux", false, notAPoint};
    Json body = toJson(jr);
    auto r = c.do_("POST", "/v1/devices/join", &body, nullptr);
    EXPECT_EQ(r ? *r : r.error().httpStatus(), 400);
}

TEST_F(RelayAPI, FailedJoinsFromOneAddressAreLimited) {
    start();
    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    auto join = [&](const std::string& code) {
        Client c;
        c.BaseURL = b.Server;
        c.MeshID = b.MeshID;
        c.CertFingerprint = b.CertFingerprint;
        return statusOf(c.Join(code, "pc", "remote", "linux"));
    };
    // An agent's join with the clients' code is a failed join too.
    Client c;
    c.BaseURL = b.Server;
    c.MeshID = b.MeshID;
    c.CertFingerprint = b.CertFingerprint;
    ASSERT_EQ(statusOf(c.Join(b.PairingCode, "pc", "agent", "linux")), "403");
    for (int i = 0; i < 9; ++i) ASSERT_EQ(join("guess-" + std::to_string(i)), "403") << i;
    // Now even the right code is refused from this address until the window ends.
    EXPECT_EQ(join(b.PairingCode), "429");
}

TEST_F(RelayAPI, ReplacingTheAgentRevokesTheEarlierOnes) {
    start();
    Client old1 = enrol(mesh.homeBundle, "agent", "old-1");
    Client old2 = enrol(mesh.homeBundle, "agent", "old-2");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    auto first = remote.SubmitJob("first", "", "");  // sealed for old-2, the newest agent
    ASSERT_FALSE(errorOf(first));
    auto running = old2.PollJob();
    ASSERT_TRUE(gotJob(running));

    Client fresh = enrol(mesh.homeBundle, "agent", "fresh", /*replaceAgent=*/true);
    EXPECT_EQ(statusOf(errorOf(old1.PollJob())), "401");
    EXPECT_EQ(statusOf(old2.Devices()), "401");
    SubmitResultRequest res;
    res.Output = "late";
    EXPECT_EQ(statusOf(old2.SubmitResult(jobOf(running).ID, res, "")), "401");
    auto devices = remote.Devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].DeviceID, fresh.DeviceID);
    // The job the replaced agent held can no longer be answered: it fails now.
    auto job = jobOf(remote.GetJob(jobOf(running).ID));
    EXPECT_EQ(job.Status, jobStatus::failed);
    EXPECT_EQ(job.Error, "provider did not answer");
    EXPECT_EQ(job.EndedBy, "relay");
    EXPECT_EQ(statusOf(fresh.SubmitResult(jobOf(running).ID, res, "")), "403");
}

// A holder of the clients' code (every client bundle and invite carries it)
// neither takes the agent's seat nor throws the home PC out of it.
TEST_F(RelayAPI, TheClientsCodeNeitherSeatsNorReplacesTheAgent) {
    start();
    Client home = enrol(mesh.homeBundle, "agent", "home");
    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    for (bool replace : {false, true}) {
        Client intruder;
        intruder.BaseURL = b.Server;
        intruder.MeshID = b.MeshID;
        intruder.CertFingerprint = b.CertFingerprint;
        auto joined = replace ? intruder.JoinReplacingAgent(b.PairingCode, "intruder", "linux")
                              : intruder.Join(b.PairingCode, "intruder", "agent", "linux");
        ASSERT_FALSE(joined);
        EXPECT_EQ(statusOf(std::optional<Error>(joined.error())), "403");
        EXPECT_NE(joined.error().message().find("this code lets a device join as a client only: the home PC enrols "
                                                "with the home bundle"),
                  std::string::npos)
            << joined.error().message();
    }
    Client laptop = enrol(mesh.bundle, "remote", "laptop");
    auto devices = laptop.Devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].DeviceID, home.DeviceID);
    EXPECT_EQ(statusOf(errorOf(home.PollJob())), "ok");
    EXPECT_NE(relay->log().find("\"join_refused\""), std::string::npos);
}

// A job addressed to an agent waits for that agent alone, whatever joined
// later; an address that is no live agent of the mesh is refused at once.
TEST_F(RelayAPI, AnAddressedJobGoesOnlyToTheAgentItNames) {
    start({"--poll-wait", "200ms"});
    auto info = Client{url(), "", "", "", relay->fingerprint()}.RelayFeatures();
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(std::ranges::count((*info)->Features, "addressed-jobs"), 1);
    EXPECT_EQ(std::ranges::count((*info)->Features, "agent-code"), 1);

    Client home = enrol(mesh.homeBundle, "agent", "home");
    Client newer = enrol(mesh.homeBundle, "agent", "newer");
    Client laptop = enrol(mesh.bundle, "remote", "laptop");
    test::meshInfo other = test::createMesh(dataDir(), url(), scratch());
    Client otherAgent = enrol(other.homeBundle, "agent", "elsewhere");

    auto sent = laptop.SubmitSealedJob(EncryptFor(home.PublicKey(), "for home").value(), home.DeviceID);
    ASSERT_FALSE(errorOf(sent)) << errorOf(sent)->message();
    EXPECT_FALSE(gotJob(newer.PollJob()));  // the newest agent, with a key, is not handed it
    auto polled = home.PollJob();
    ASSERT_TRUE(gotJob(polled));
    EXPECT_EQ(jobOf(polled).ID, jobOf(sent).ID);
    EXPECT_EQ(jobOf(polled).Prompt, "for home");

    // Given back, it is still only the addressed agent's.
    ASSERT_TRUE(home.ReleaseJob(jobOf(sent).ID));
    EXPECT_FALSE(gotJob(newer.PollJob()));
    EXPECT_EQ(jobOf(home.PollJob()).ID, jobOf(sent).ID);

    for (const std::string& to : {laptop.DeviceID, otherAgent.DeviceID, std::string("0123456789abcdef")}) {
        auto refused = laptop.SubmitSealedJob("sealed", to);
        EXPECT_EQ(statusOf(errorOf(refused)), "409") << to;
        if (errorOf(refused))
            EXPECT_NE(errorOf(refused)->message().find("not a live agent of this mesh"), std::string::npos);
    }
    EXPECT_EQ(statusOf(errorOf(laptop.SubmitSealedJob("sealed", std::string(65, 'a')))), "400");

    // A queued job of an agent that is revoked ends at once, by the relay.
    auto queued = laptop.SubmitSealedJob("sealed", newer.DeviceID);
    ASSERT_FALSE(errorOf(queued));
    auto revoked = test::runRelayCommand({"device", "revoke", newer.DeviceID, "--data", dataDir()}, scratch());
    ASSERT_EQ(revoked.code, 0) << revoked.err;
    EXPECT_EQ(statusOf(errorOf(laptop.SubmitSealedJob("sealed", newer.DeviceID))), "409");
    auto ended = jobOf(laptop.GetJob(jobOf(queued).ID));
    EXPECT_EQ(ended.Status, jobStatus::failed);
    EXPECT_EQ(ended.EndedBy, "relay");
}

TEST_F(RelayAPI, ASealedJobGoesToTheAgentItWasSealedFor) {
    start({"--poll-wait", "200ms"});
    Client older = enrol(mesh.homeBundle, "agent", "older");
    Client newer = enrol(mesh.homeBundle, "agent", "newer");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    auto sub = remote.SubmitJob("for the newest agent", "", "");
    ASSERT_TRUE(jobOf(sub).Encrypted);
    // The client seals for the first agent the relay lists; only that agent
    // could open the prompt, so the other one is not handed it.
    auto a = older.PollJob();
    EXPECT_FALSE(gotJob(a));
    EXPECT_FALSE(errorOf(a));
    auto b = newer.PollJob();
    ASSERT_TRUE(gotJob(b));
    EXPECT_FALSE(errorOf(b));
    EXPECT_EQ(jobOf(b).Prompt, "for the newest agent");
}

TEST_F(RelayAPI, AHeldPollAnswersWithTheJobSubmittedMeanwhile) {
    start({});  // the real 20-second hold: without a wake-up the poll would end empty
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    pollResult polled;
    std::thread poller([&] { polled = agent.PollJob(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto sub = remote.SubmitJob("wake up", "", "");
    poller.join();
    ASSERT_FALSE(errorOf(sub));
    ASSERT_FALSE(errorOf(polled)) << errorOf(polled)->message();
    ASSERT_TRUE(gotJob(polled));
    EXPECT_EQ(jobOf(polled).ID, jobOf(sub).ID);
    EXPECT_EQ(jobOf(polled).Prompt, "wake up");
}

TEST_F(RelayAPI, AnEmptyPollEndsWithNoJob) {
    start({"--poll-wait", "200ms"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    auto polled = agent.PollJob();
    EXPECT_FALSE(errorOf(polled));
    EXPECT_FALSE(gotJob(polled));
}

TEST_F(RelayAPI, ChunkedBodiesAreCountedAgainstTheLimits) {
    start();
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    // The relay stops reading at a limit while this client still writes.
    std::signal(SIGPIPE, SIG_IGN);
    // The relay client always announces its length; a chunked body has none
    // for the HTTP layer to check, so the relay counts it itself.
    auto postChunked = [&](const std::string& path, size_t promptBytes) {
        httplib::SSLClient c("127.0.0.1", port);
        c.enable_server_certificate_verification(false);
        c.set_default_headers(
            {{"X-Mesh-ID", remote.MeshID}, {"X-Device-ID", remote.DeviceID}, {"X-Device-Token", remote.DeviceToken}});
        std::string body = "{\"prompt\":\"" + std::string(promptBytes, 'a') + "\"}";
        size_t off = 0;
        auto res = c.Post(
            path.c_str(),
            [&](size_t, httplib::DataSink& sink) {
                if (off >= body.size()) {
                    sink.done();
                    return true;
                }
                size_t n = std::min<size_t>(64 * 1024, body.size() - off);
                off += n;
                return sink.write(body.data() + off - n, n);
            },
            "application/json");
        return res ? res->status : 0;
    };
    EXPECT_EQ(postChunked("/v1/jobs", 7u << 20), 200);
    EXPECT_EQ(postChunked("/v1/jobs", 9u << 20), 413);
    // An enrolment needs no megabytes: strangers get a far smaller allowance.
    EXPECT_EQ(postChunked("/v1/devices/join", 100 * 1024), 413);
}

}  // namespace
}  // namespace korvane
