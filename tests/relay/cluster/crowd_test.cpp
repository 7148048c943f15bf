// Many polls competing for one mesh's queue through three relays at once,
// and the failures a cluster lives through: a relay that dies mid-run, a
// database that restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "relay/cluster/skip_without_postgres.hpp"
#include "relay/relay_cluster.hpp"
#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;
using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

// Submitters and an agent's poll loops spread over the cluster's relays; each
// moves on to the next relay when its own fails it, as a balancer would send
// its next connection elsewhere.
class workload {
public:
    workload(relayCluster& c, size_t pollers, size_t submitters) : c_(c) {
        // A job nobody addresses goes to the mesh's newest agent, so pollers
        // compete for one queue only as one agent: its poll loops, as many
        // as a home PC whose earlier polls are still held elsewhere.
        const Client agent = c.enrolOn(0, c.mesh().homeBundle, "agent", "home-pc");
        for (size_t i = 0; i < pollers; ++i) agents_.push_back(c.through(i % c.size(), agent));
        for (size_t i = 0; i < submitters; ++i)
            remotes_.push_back(c.enrolOn(i % c.size(), c.mesh().bundle, "remote", "client-" + std::to_string(i)));
        for (auto* all : {&agents_, &remotes_})
            for (Client& d : *all) d.HTTP = ownTransport(d);
    }

    // Submits `perSubmitter` jobs from each submitter while the agents take
    // and answer them; returns once every acknowledged job is answered or
    // `bound` has passed. `during` runs on this thread once `at` jobs are
    // acknowledged.
    void run(int perSubmitter, clk::duration bound, int at = -1, std::function<void()> during = {}) {
        const auto until = clk::now() + bound;
        submitting_ = static_cast<int>(remotes_.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < agents_.size(); ++i) threads.emplace_back([&, i] { pollLoop(i, until); });
        for (size_t i = 0; i < remotes_.size(); ++i)
            threads.emplace_back([&, i] { submitLoop(i, perSubmitter, until); });
        if (during) {
            while (acknowledgedCount() < at && clk::now() < until) std::this_thread::sleep_for(5ms);
            during();
        }
        while (clk::now() < until && (submitting_ > 0 || answeredCount() < acknowledgedCount()))
            std::this_thread::sleep_for(20ms);
        stop_ = true;
        stopPolls_.cancel();  // held polls end at once
        for (auto& t : threads) t.join();
    }

    int acknowledgedCount() {
        std::lock_guard lk(mu_);
        return static_cast<int>(acknowledged_.size());
    }
    int answeredCount() {
        std::lock_guard lk(mu_);
        return static_cast<int>(answered_.size());
    }
    std::set<std::string> acknowledged() {
        std::lock_guard lk(mu_);
        return acknowledged_;
    }
    // How often each job was handed out, over all agents.
    std::map<std::string, int> handedOut() {
        std::lock_guard lk(mu_);
        return handedOut_;
    }
    std::set<std::string> answered() {
        std::lock_guard lk(mu_);
        return answered_;
    }
    std::vector<int> perPoller() {
        std::lock_guard lk(mu_);
        return perPoller_;
    }
    int failovers() const { return failovers_; }
    const Client& remote(size_t i) const { return remotes_.at(i); }

private:
    // The relay after `r`, counted as a failover.
    size_t next(size_t r) {
        ++failovers_;
        std::this_thread::sleep_for(50ms);
        return (r + 1) % c_.size();
    }

    void pollLoop(size_t i, clk::time_point until) {
        size_t r = i % c_.size();
        while (!stop_ && clk::now() < until) {
            Client a = c_.through(r, agents_[i]);
            auto polled = a.PollJob(stopPolls_);
            if (!polled) {
                if (!stop_) r = next(r);
                continue;
            }
            if (!gotJob(polled)) continue;
            const Job job = jobOf(polled);
            {
                std::lock_guard lk(mu_);
                ++handedOut_[job.ID];
                if (perPoller_.size() <= i) perPoller_.resize(agents_.size());
                ++perPoller_[i];
            }
            SubmitResultRequest res;
            res.Output = "answer";
            for (size_t tries = 0; tries < 2 * c_.size() && !stop_; ++tries) {
                auto posted = c_.through(r, agents_[i]).SubmitResult(job.ID, res, remotes_.front().PublicKey());
                const int status = posted || posted.error().kind() != errorKind::httpStatus
                                       ? 0
                                       : posted.error().httpStatus();
                // "Already finished" after an answer whose reply was lost
                // with its relay: that answer was stored.
                if (posted || (tries > 0 && status == 409)) {
                    std::lock_guard lk(mu_);
                    answered_.insert(job.ID);
                    break;
                }
                // Any other refusal is final; an answer that did not reach a
                // relay is sent again elsewhere.
                if (status != 0 && status < 500) break;
                r = next(r);
            }
        }
    }

    void submitLoop(size_t i, int count, clk::time_point until) {
        size_t r = i % c_.size();
        for (int n = 0; n < count && clk::now() < until;) {
            auto sub = c_.through(r, remotes_[i]).SubmitSealedJob("sealed-" + std::to_string(n));
            if (!sub) {
                r = next(r);
                continue;
            }
            std::lock_guard lk(mu_);
            acknowledged_.insert(sub->ID);
            ++n;
        }
        --submitting_;
    }

    relayCluster& c_;
    std::vector<Client> agents_, remotes_;
    std::mutex mu_;
    std::set<std::string> acknowledged_, answered_;
    std::map<std::string, int> handedOut_;
    std::vector<int> perPoller_;
    std::atomic<int> failovers_{0}, submitting_{0};
    std::atomic<bool> stop_{false};
    Context stopPolls_ = Context::background();
};

const std::vector<std::string> kRelayArgs{
    "--poll-wait", "20s", "--max-queued-jobs", "100000", "--max-queued-per-device", "100000"};

int countOf(relayCluster& c, const std::string& where) {
    return std::stoi(c.value("SELECT COUNT(*) FROM jobs WHERE " + where));
}

// The ids of the jobs that match `where`, from the database.
std::set<std::string> idsOf(relayCluster& c, const std::string& where) {
    std::set<std::string> out;
    std::istringstream lines(c.value("SELECT id FROM jobs WHERE " + where));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

TEST(RelayCluster, EightPollersOnThreeRelaysTakeEachOfThousandsOfJobsExactlyOnce) {
    SKIP_WITHOUT_POSTGRES();
    relayCluster cluster(3, kRelayArgs);
    workload w(cluster, 8, 4);
    auto t0 = clk::now();
    w.run(750, 180s);
    double seconds = std::chrono::duration<double>(clk::now() - t0).count();

    ASSERT_EQ(w.acknowledgedCount(), 3000);
    auto handed = w.handedOut();
    EXPECT_EQ(handed.size(), 3000u);
    for (const auto& [id, times] : handed) EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(w.answered(), w.acknowledged());
    EXPECT_EQ(w.failovers(), 0);
    EXPECT_EQ(idsOf(cluster, "status = 'done'"), w.acknowledged());
    EXPECT_EQ(countOf(cluster, "status <> 'done'"), 0);
    std::string spread;
    for (int n : w.perPoller()) spread += " " + std::to_string(n);
    std::printf("3000 jobs through 3 relays, 8 pollers: %.1f s, %.0f jobs/s; jobs per poller:%s\n", seconds,
                3000 / seconds, spread.c_str());
    for (int n : w.perPoller()) EXPECT_GT(n, 0) << spread;
}

TEST(RelayCluster, ARelayKilledMidRunLosesNoAcknowledgedJobAndItsPollersMoveOn) {
    SKIP_WITHOUT_POSTGRES();
    // A job handed out by the relay that died, its answer lost with it, is
    // queued once more when its lease runs out.
    std::vector<std::string> args = kRelayArgs;
    args.insert(args.end(), {"--running-timeout", "3s", "--sweep-interval", "200ms"});
    relayCluster cluster(3, args);
    workload w(cluster, 6, 3);
    w.run(400, 180s, 300, [&] { cluster.kill9(1); });

    EXPECT_FALSE(cluster.alive(1));
    EXPECT_GT(w.failovers(), 0);
    // A submission the dead relay stored but could not acknowledge is there
    // too, so the stored and answered jobs hold the acknowledged ones.
    auto acknowledged = w.acknowledged(), answered = w.answered(), done = idsOf(cluster, "status = 'done'");
    ASSERT_EQ(acknowledged.size(), 1200u);
    EXPECT_TRUE(std::includes(answered.begin(), answered.end(), acknowledged.begin(), acknowledged.end()));
    EXPECT_TRUE(std::includes(done.begin(), done.end(), acknowledged.begin(), acknowledged.end()));
    EXPECT_EQ(countOf(cluster, "status <> 'done'"), 0);
    // The poll loops that used the dead relay carried on elsewhere.
    for (int n : w.perPoller()) EXPECT_GT(n, 0);
}

TEST(RelayCluster, EveryRelaySurvivesARestartOfTheDatabase) {
    SKIP_WITHOUT_POSTGRES();
    // Short holds, so that a poll the bus could not wake costs little.
    relayCluster cluster(2, {"--poll-wait", "5s"});
    Client agent = cluster.enrolOn(1, cluster.mesh().homeBundle, "agent", "home-pc");
    Client remote = cluster.enrolOn(0, cluster.mesh().bundle, "remote", "laptop");
    const auto pids = cluster.pids();
    // Takes and answers whatever is queued; the jobs taken.
    auto drain = [&] {
        int n = 0;
        for (auto p = agent.PollJob(Context::withTimeout(1s)); gotJob(p); p = agent.PollJob(Context::withTimeout(1s))) {
            SubmitResultRequest res;
            res.Output = "ok";
            (void)agent.SubmitResult(jobOf(p).ID, res, remote.PublicKey());
            ++n;
        }
        return n;
    };

    pgServer::shared().restart();

    // Requests may fail for a moment; then both relays answer again.
    bool submitted = false;
    for (auto until = clk::now() + 30s; !submitted && clk::now() < until;) {
        submitted = bool(remote.SubmitSealedJob("after the restart"));
        if (!submitted) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(submitted) << "relay 0 never answered again: " << cluster.relay(0).log();
    int taken = 0;
    for (auto until = clk::now() + 30s; taken == 0 && clk::now() < until;) {
        taken = drain();
        if (taken == 0) std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(taken, 1) << "relay 1 never handed out the job: " << cluster.relay(1).log();

    // Once the relays' listeners are back, a poll held on one relay is woken
    // by a job submitted on the other, well before the poll's hold ends.
    bool woken = false;
    for (auto until = clk::now() + 60s; !woken && clk::now() < until;) {
        auto held = std::async(std::launch::async, [&] {
            auto p = agent.PollJob();
            return std::make_pair(p, clk::now());
        });
        std::this_thread::sleep_for(500ms);
        const auto t0 = clk::now();
        auto next = remote.SubmitSealedJob("woken");
        ASSERT_TRUE(next) << next.error().message();
        auto [p, at] = held.get();
        woken = gotJob(p) && jobOf(p).ID == next->ID && at - t0 < 3s;
        drain();
    }
    EXPECT_TRUE(woken) << cluster.relay(1).log();
    EXPECT_EQ(cluster.pids(), pids);
    for (size_t i = 0; i < cluster.size(); ++i) EXPECT_TRUE(cluster.alive(i)) << cluster.relay(i).log();
}

}  // namespace
}  // namespace korvane
