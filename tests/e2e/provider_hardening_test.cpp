// The provider against the real relay where it used to go wrong: a stop that
// did not stop, answers lost to a relay restart, prompts it could not open,
// enrolments racing each other and a work folder swapped under a running job.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "mesh_fixture.hpp"
#include "protocol/crypto.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using test::errorOf;
using test::jobOf;
using namespace std::chrono_literals;
using test::eventually;
using test::writeTool;

class Hardening : public test::meshTest {
protected:
    // Called on the home PC's loop with each job it takes; set before a start.
    std::function<void(const Job&)> onTaken;
    Hardening() {
        homeTuning.provider.onJobTaken = [this](const Job& j) {
            if (onTaken) onTaken(j);
        };
    }

    // Connections from this process to the relay that are open now: a poll
    // the relay holds is one (each request of a pinned identity has its own).
    size_t openToRelay() {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);  // the heading
        size_t n = 0;
        char remote[64] = {0};
        unsigned state = 0;
        while (std::getline(tcp, line)) {
            // sl local_address rem_address st ...
            if (std::sscanf(line.c_str(), "%*s %*s %63s %x", remote, &state) != 2) continue;
            std::string rem(remote);
            auto colon = rem.find(':');
            if (state == 1 && colon != std::string::npos && std::stoi(rem.substr(colon + 1), nullptr, 16) == port) ++n;
        }
        return n;
    }
};

// Five start/stop cycles leave exactly the current loop's poll open to the
// relay: a stop ends the loop's poll at once rather than when the relay
// lets it go.
TEST_F(Hardening, AStopEndsThePollAtOnce) {
    pollWait = "20s";  // a poll the relay holds stays visible
    relay.reset();
    startRelay();
    enrolBoth();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(home->startProvider(true));
        ASSERT_TRUE(eventually([&] { return openToRelay() == 1; })) << "cycle " << i;
        home->stopProvider();
        // Ended by the stop, long before the relay's 20 s.
        ASSERT_TRUE(eventually([&] { return openToRelay() == 0; }, 5s)) << "cycle " << i;
    }
    EXPECT_TRUE(eventually([&] { return home->liveLoops() == 0; }, 5s));
    ASSERT_TRUE(home->startProvider(false));
    ASSERT_TRUE(eventually([&] { return openToRelay() == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(openToRelay(), 1u);
    EXPECT_EQ(home->liveLoops(), 1u);
}

// A job submitted after a stop is not taken; the loop started next (not in
// mock mode) answers it, and no earlier mock loop does.
TEST_F(Hardening, NothingIsTakenAfterAStop) {
    writeTool(bin / "claude", "case \"$1\" in --version) echo 1.0; exit 0;; esac\necho \"real tool\"\n");
    enrolBoth();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(home->startProvider(true));
        std::this_thread::sleep_for(100ms);
        home->stopProvider();
    }
    std::this_thread::sleep_for(2s);
    auto waiting = client->submitAsk("after the stop", "", "");
    ASSERT_TRUE(waiting);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(client->getJob(waiting->job.ID)->Status, jobStatus::queued);
    EXPECT_EQ(home->stats().snapshot().first.Received, 0);

    ASSERT_TRUE(home->startProvider(false));
    Job j = ended(waiting->job.ID);
    EXPECT_EQ(j.Output, "real tool\n");
}

// A job taken in the moment of a stop is handed back unstarted, and the next
// start runs it.
TEST_F(Hardening, AJobTakenAtAStopIsHandedBackAndRunByTheNextStart) {
    writeTool(bin / "claude", "case \"$1\" in --version) echo 1.0; exit 0;; esac\necho \"ran once\"\n");
    enrolBoth();
    std::atomic<int> taken{0};
    onTaken = [&](const Job&) {
        if (taken++ == 0) home->stopProvider();
    };
    ASSERT_TRUE(home->startProvider(false));
    auto submitted = client->submitAsk("hand me back", "", "");
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(
        eventually([&] { return countLines(*home, "job " + submitted->job.ID + " handed back to the relay") == 1; }));
    ASSERT_TRUE(eventually([&] { return home->liveLoops() == 0; }, 5s));
    EXPECT_EQ(client->getJob(submitted->job.ID)->Status, jobStatus::queued);
    EXPECT_EQ(home->stats().snapshot().first.Received, 0);

    ASSERT_TRUE(home->startProvider(false));
    Job j = ended(submitted->job.ID);
    EXPECT_EQ(j.Status, jobStatus::done) << j.Error;
    EXPECT_EQ(j.Output, "ran once\n");
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(countLines(*home, "not run: the provider was stopped"), 0u);
}

// The relay goes away while the job runs: the answer is kept and posted again
// until the relay is back.
TEST_F(Hardening, AnAnswerSurvivesARelayRestart) {
    writeTool(bin / "claude", "case \"$1\" in --version) echo 1.0; exit 0;; esac\nsleep 1\necho \"worth keeping\"\n");
    enrolBoth();
    home->outbox().firstPause = 200ms;
    ASSERT_TRUE(home->startProvider(false));
    auto submitted = client->submitAsk("slow one", "", "");
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(eventually([&] { return home->stats().snapshot().first.Running == 1; }));
    relay->stop();
    ASSERT_TRUE(eventually([&] { return countLines(*home, "submit result " + submitted->job.ID + ": ") >= 1; }));
    EXPECT_EQ(home->outbox().waiting(), 1u);
    // Stopping the provider does not lose it either.
    home->stopProvider();
    std::this_thread::sleep_for(1s);
    startRelay();
    Job j;
    ASSERT_TRUE(eventually([&] {
        auto r = client->getJob(submitted->job.ID);
        if (r) j = *r;
        return r && r->Status == jobStatus::done;
    }));
    EXPECT_EQ(j.Output, "worth keeping\n");
    EXPECT_EQ(home->outbox().waiting(), 0u);
    EXPECT_EQ(countLines(*home, "submit result " + submitted->job.ID + ": delivered at attempt "), 1u);
}

// A prompt sealed for a key the home PC does not hold is answered failed at
// once, not left running on the relay for its 15 minutes.
TEST_F(Hardening, AnUnopenablePromptIsAnsweredFailed) {
    enrolBoth();
    ASSERT_TRUE(home->startProvider(true));
    std::shared_ptr<const Client> consumer = client->snapshot().cfg.Consumer;
    Json body = toJson(SubmitJobRequest{*EncryptFor(*PublicKeyFor(*GeneratePrivateKey()), "secret"), "", "", true, ""});
    Job submitted;
    auto r = consumer->do_("POST", "/v1/jobs", &body, [&](const Json& j) { return fromJson(j, submitted); });
    ASSERT_TRUE(r) << r.error().message();
    Job j;
    ASSERT_TRUE(eventually([&] {
        auto got = consumer->GetJob(submitted.ID);
        if (!errorOf(got)) j = jobOf(got);
        return !errorOf(got) && jobOf(got).Status == jobStatus::failed;
    }));
    EXPECT_TRUE(j.Error.starts_with("the home PC could not open the prompt: decrypt job prompt: ")) << j.Error;
    EXPECT_EQ(countLines(*home, "job " + submitted.ID + ": decrypt job prompt: "), 1u);
    EXPECT_EQ(home->stats().snapshot().first.Received, 0);  // nothing ran
    EXPECT_EQ(ask("still working").Status, jobStatus::done);
}

// Two provider enrolments at once: the identity that is saved is the one the
// relay kept, so the provider works with it afterwards.
TEST_F(Hardening, EnrolmentsAtOnceLeaveAWorkingIdentity) {
    auto c = client->enroll({"consumer", "", "", mesh.bundle, "laptop", "", "", ""});
    ASSERT_TRUE(c);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::thread a([&] { (void)home->enroll({"provider", "", "", mesh.homeBundle, "home-a", work, "", ""}); });
        std::thread b([&] { (void)home->enroll({"provider", "", "", mesh.homeBundle, "home-b", work, "", ""}); });
        a.join();
        b.join();
        ASSERT_TRUE(home->startProvider(true));
        Job j = ask("which one?");
        EXPECT_EQ(j.Status, jobStatus::done) << j.Error;
        home->stopProvider();
        ASSERT_TRUE(eventually([&] { return home->liveLoops() == 0; }));
    }
}

// A folder inside the work folder is swapped for a link to a folder outside,
// back and forth, while jobs keep asking for it: a job may be refused, but no
// tool ever runs outside the work folder.
TEST_F(Hardening, AFolderSwappedForALinkNeverLeadsAJobOutside) {
    namespace fs = std::filesystem;
    const fs::path outside = tmp / "outside";
    const fs::path real = tmp / "work" / "real";
    const fs::path swap = tmp / "work" / "swap";
    fs::create_directories(outside);
    fs::create_directories(real);
    const std::string ranLog = fromPath(tmp / "ran-in.txt");
    writeTool(bin / "claude",
              "case \"$1\" in --version) echo 1.0; exit 0;; esac\npwd -P >> '" + ranLog + "'\necho ok\n");
    enrolBoth();
    ASSERT_TRUE(home->startProvider(false));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::error_code ec;
        while (!stop) {
            fs::rename(real, swap, ec);  // the real folder under the asked name
            std::this_thread::sleep_for(200us);
            fs::rename(swap, real, ec);
            fs::create_directory_symlink(outside, swap, ec);  // a link under it
            std::this_thread::sleep_for(200us);
            fs::remove(swap, ec);
        }
    });
    int ran = 0;
    for (int i = 0; i < 60; ++i) {
        Job j = ask("where am I?", "swap");
        ran += j.Status == jobStatus::done;
    }
    stop = true;
    swapper.join();

    std::ifstream in(ranLog);
    std::string line;
    const std::string inside = fromPath(fs::canonical(tmp / "work")) + "/";
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(line.starts_with(inside)) << "a job ran in " << line;
    }
    EXPECT_EQ(lines, ran);
    std::printf("raced folder: %d of 60 jobs ran, all inside the work folder\n", ran);
}

}  // namespace
}  // namespace korvane
