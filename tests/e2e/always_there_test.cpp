// The home PC that comes back by itself and the client that sees whether it
// is there, against the real relay.
#include "app/client/presence.hpp"
#include "app/session_start.hpp"
#include "e2e/mesh_fixture.hpp"
#include "platform/read_file.hpp"

namespace korvane::test {
namespace {

class AlwaysThere : public meshTest {
protected:
    // Start-with-the-system is read at every start: never from the real user's files.
    ScopedEnv xdg{"XDG_CONFIG_HOME", (tmp / "xdg").c_str()};

    DeviceInfo homeDevice() {
        auto list = client->snapshot().cfg.Consumer->Devices();
        EXPECT_TRUE(list) << list.error().message();
        for (const auto& d : list.value_or(std::vector<DeviceInfo>{}))
            if (d.Role == "agent") return d;
        ADD_FAILURE() << "no agent in the device list";
        return {};
    }
    homeState presenceNow() { return client->homePresenceNow().state; }
};

TEST_F(AlwaysThere, PresenceFollowsTheProvidersPolls) {
    enrolBoth();
    client->presence().refreshEvery = 100ms;

    // Enrolled but never polled.
    EXPECT_TRUE(homeDevice().LastPoll.isZero());
    EXPECT_TRUE(eventually([&] { return presenceNow() == homeState::notRunning; }));
    EXPECT_EQ(presenceText(client->homePresenceNow(), Time::now()), "home PC not running the provider");

    // Asking now queues the job, and the faces say it waits for the home PC.
    auto queued = client->submitAsk("hello while away", "", "");
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_EQ(queued->job.Status, "queued");
    EXPECT_EQ(queuedWhileAwayText(client->homePresenceNow()), "queued: it will run when the home PC is back");

    ASSERT_TRUE(home->startProvider(true));
    EXPECT_TRUE(eventually([&] { return presenceNow() == homeState::online; }));
    EXPECT_EQ(presenceText(client->homePresenceNow(), Time::now()), "home PC online");
    EXPECT_EQ(queuedWhileAwayText(client->homePresenceNow()), "");
    EXPECT_EQ(ended(queued->job.ID).Status, "done");

    // Stopped, relay still up.
    home->stopProvider();
    ASSERT_TRUE(eventually([&] { return home->liveLoops() == 0; }));

    // A held poll is marked at its end too (the relay holds polls 300 ms here).
    const Time before = Time::now();
    auto polled = home->snapshot().cfg.Provider->PollJob();
    ASSERT_FALSE(polled.err) << polled.err->message();
    EXPECT_FALSE(polled.got);
    EXPECT_TRUE(eventually([&] { return homeDevice().LastPoll.nanosSince(before) >= 250'000'000; }, 5s));

    // Online for the window after the last poll, then offline since that poll.
    const DeviceInfo last = homeDevice();
    const std::vector<DeviceInfo> list{last};
    EXPECT_EQ(presenceFrom(list, true, Time::now()).state, homeState::online);
    const Time later = last.LastPoll.addNanos(31'000'000'000);
    const homePresence away = presenceFrom(list, true, later);
    EXPECT_EQ(away.state, homeState::offline);
    EXPECT_TRUE(away.since.equal(last.LastPoll));
    EXPECT_EQ(presenceText(away, later), "home PC offline since " + last.LastPoll.logStamp().substr(11, 5));
    EXPECT_EQ(queuedWhileAwayText(away), "queued: it will run when the home PC is back");
}

TEST_F(AlwaysThere, TheProviderResumesAtStartInTheModeItLastRanIn) {
    enrolBoth();
    ASSERT_TRUE(home->setResumeProvider(true));
    ASSERT_TRUE(home->startProvider(true));  // mock, as the mode to come back in
    home->stopProvider();
    const std::string cfgPath = home->configPath();
    home.reset();

    // korvane starts again, as after a restart of the PC: no click.
    appConfig saved;
    auto text = platform::readWholeFile(cfgPath);
    ASSERT_TRUE(text && *text);
    ASSERT_TRUE(decodeConfig(**text, saved));
    EXPECT_TRUE(saved.ResumeProvider);
    home = std::make_shared<state>(stateSetup{cfgPath, saved, {}, meshTuning()});
    startSession(*home);
    EXPECT_TRUE(home->snapshot().providerRunning);
    EXPECT_EQ(countLines(*home, "starting the provider: resume provider at start is on (mode as last run: mock=true)"),
              1u);

    Job j = ask("are you back?");
    EXPECT_EQ(j.Status, "done") << j.Error;
    EXPECT_NE(j.Output.find("mock"), std::string::npos) << j.Output;

    // Off: the next start leaves the provider alone.
    ASSERT_TRUE(home->setResumeProvider(false));
    home->stopProvider();
    home.reset();
    text = platform::readWholeFile(cfgPath);
    appConfig off;
    ASSERT_TRUE(decodeConfig(**text, off));
    home = std::make_shared<state>(stateSetup{cfgPath, off});
    startSession(*home);
    EXPECT_FALSE(home->snapshot().providerRunning);
}

}  // namespace
}  // namespace korvane::test
