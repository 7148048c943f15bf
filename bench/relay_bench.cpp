// Job round trips through the real korvane-relay with the real relay client:
// each pair is one provider (polling, answering) and one client (submitting,
// reading the answer), in a mesh of its own, all pinned to the relay's
// certificate. Prints round trips per second and the time from the client's
// SubmitJob call to the provider's PollJob returning with the job, for the
// relay's I/O threads as the machine sizes them and for a given count, and
// for one and three relays sharing a PostgreSQL database. Beside it,
// the store alone: durable job submissions from many threads at once, and how
// many of them shared one commit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "base/timefmt.hpp"
#include "relay/relay_cluster.hpp"
#include "relay/store/sqlite_store.hpp"
#include "relay/socket_crowd.hpp"
#include "testlib/relay_results.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using test::errorOf;
using test::gotJob;
using test::jobOf;
using clk = std::chrono::steady_clock;

struct pair {
    Client provider;
    Client client;
};

// The relays for each count of I/O threads (0: the relay's own choice) and
// of relays on PostgreSQL (0: one on SQLite), kept for the whole run, with
// meshes made as they are needed.
class relayHarness {
public:
    static relayHarness& get(int ioThreads, int pgRelays) {
        static std::map<std::pair<int, int>, std::unique_ptr<relayHarness>> running;
        auto& h = running[{ioThreads, pgRelays}];
        if (!h) h.reset(new relayHarness(ioThreads, pgRelays));
        return *h;
    }
    std::vector<pid_t> relayPids() const { return relays_->pids(); }
    // Pair i's client speaks to relay i % n and its provider to the next
    // one, so that with several relays every pickup crosses processes.
    std::vector<pair*> pairs(size_t n) {
        while (pairs_.size() < n) {
            auto mesh = relays_->newMesh();
            const size_t i = pairs_.size(), count = relays_->size();
            auto p = std::make_unique<pair>();
            p->provider = relays_->enrolOn((i + 1) % count, mesh.homeBundle, "agent", "bench-provider");
            p->client = relays_->enrolOn(i % count, mesh.bundle, "remote", "bench-client");
            // Each device is a process of its own in real use, with its own
            // kept connections: a transport shared by all 128 would keep only
            // 32 of them and pay a TLS handshake for most requests.
            for (Client* c : {&p->provider, &p->client}) c->HTTP = test::ownTransport(*c);
            pairs_.push_back(std::move(p));
        }
        std::vector<pair*> out;
        for (size_t i = 0; i < n; ++i) out.push_back(pairs_[i].get());
        return out;
    }

private:
    relayHarness(int ioThreads, int pgRelays) {
        test::raiseFileLimit();
        // Every device of the bench comes from 127.0.0.1, two connections a pair.
        std::vector<std::string> args{"--max-connections-per-address", "4096"};
        if (ioThreads > 0) args.insert(args.end(), {"--io-threads", std::to_string(ioThreads)});
        relays_ = std::make_unique<test::relayCluster>(static_cast<size_t>(pgRelays), args);
    }

    std::unique_ptr<test::relayCluster> relays_;
    std::vector<std::unique_ptr<pair>> pairs_;
};

struct handoff {
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    clk::time_point pickedUp;
};

// CPU seconds a process has used so far, user and system: the relay's from
// /proc, the bench's own (all its client threads) from getrusage. Per round
// trip they say where the two cores went, whatever else the machine runs.
double relayCPUSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCPUSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void BM_JobRoundTrip(benchmark::State& state) {
    const size_t nPairs = static_cast<size_t>(state.range(0));
    const int perPair = nPairs == 1 ? 200 : nPairs <= 8 ? 50 : 25;
    auto& harness = relayHarness::get(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    auto pairs = harness.pairs(nPairs);

    std::mutex resultsMu;
    std::vector<double> pickupMs;
    int failures = 0;
    std::atomic<bool> abort{false};  // a failed step ends the run rather than waiting on it
    double seconds = 0, relayCPU = 0, clientCPU = 0;
    const std::vector<pid_t> relayPids = harness.relayPids();
    auto relaysCPU = [&] {
        double sum = 0;
        for (pid_t pid : relayPids) sum += relayCPUSeconds(pid);
        return sum;
    };

    for (auto _ : state) {
        const double relay0 = relaysCPU(), client0 = ownCPUSeconds();
        std::vector<std::unique_ptr<handoff>> hand;
        for (size_t i = 0; i < nPairs; ++i) hand.push_back(std::make_unique<handoff>());
        std::vector<std::thread> threads;
        auto t0 = clk::now();
        for (size_t i = 0; i < nPairs; ++i) {
            threads.emplace_back([&, i] {  // the provider
                auto& h = *hand[i];
                for (int done = 0; done < perPair && !abort;) {
                    auto polled = pairs[i]->provider.PollJob();
                    if (errorOf(polled)) {
                        abort = true;
                        std::lock_guard lk(h.mu);
                        ++failures;
                        h.cv.notify_all();
                        break;
                    }
                    if (!gotJob(polled)) continue;
                    {
                        std::lock_guard lk(h.mu);
                        h.pickedUp = clk::now();
                    }
                    SubmitResultRequest res;
                    res.Output = "answer to " + jobOf(polled).Prompt;
                    res.Used.OutputTokens = 3;
                    auto r = pairs[i]->provider.SubmitResult(jobOf(polled).ID, res, jobOf(polled).FromPublicKey);
                    std::lock_guard lk(h.mu);
                    if (!r) ++failures;
                    ++h.answered;
                    ++done;
                    h.cv.notify_all();
                }
            });
            threads.emplace_back([&, i] {  // the client
                auto& h = *hand[i];
                for (int n = 0; n < perPair; ++n) {
                    auto submitted = clk::now();
                    auto sub = pairs[i]->client.SubmitJob("question " + std::to_string(n), "", "");
                    std::unique_lock lk(h.mu);
                    if (errorOf(sub) ||
                        !h.cv.wait_for(lk, std::chrono::seconds(30), [&] { return h.answered > n || abort; }) ||
                        h.answered <= n) {
                        ++failures;
                        abort = true;
                        return;
                    }
                    double ms = std::chrono::duration<double, std::milli>(h.pickedUp - submitted).count();
                    lk.unlock();
                    auto got = pairs[i]->client.GetJob(jobOf(sub).ID);
                    std::lock_guard rl(resultsMu);
                    pickupMs.push_back(ms);
                    if (errorOf(got) || jobOf(got).Status != jobStatus::done) ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
        seconds = std::chrono::duration<double>(clk::now() - t0).count();
        relayCPU = relaysCPU() - relay0;
        clientCPU = ownCPUSeconds() - client0;
    }
    double trips = static_cast<double>(nPairs) * perPair;
    state.counters["relay_cpu_ms_per_rt"] = relayCPU * 1000 / trips;
    state.counters["client_cpu_ms_per_rt"] = clientCPU * 1000 / trips;
    state.counters["round_trips"] = trips;
    state.counters["round_trips_per_s"] = trips / seconds;
    state.counters["pickup_p50_ms"] = percentile(pickupMs, 0.50);
    state.counters["pickup_p99_ms"] = percentile(pickupMs, 0.99);
    state.counters["failures"] = failures;
}

// io_threads 0 is the relay's default for this machine; 2 was the fixed count
// before. pg_relays 0 is one relay on SQLite, else that many relays on one
// PostgreSQL (relay CPU is then theirs together, the database's not counted).
BENCHMARK(BM_JobRoundTrip)
    ->ArgNames({"pairs", "io_threads", "pg_relays"})
    ->ArgsProduct({{1, 8, 64, 256}, {0}, {0}})
    ->ArgsProduct({{64, 256}, {2}, {0}})
    ->ArgsProduct({{64, 256}, {0}, {1, 3}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Durable writes of `writers` threads at once straight into the store: every
// submitJob returns only once its job is on disk. The SQLite store, or the
// PostgreSQL one on a server of the bench's own (postgres 1); all writers in
// one mesh, or each in a mesh of its own (own_mesh 1): submissions to one
// mesh take turns on PostgreSQL, since each counts the mesh's queue.
void BM_StoreGroupCommit(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    const bool postgres = state.range(1) != 0, ownMesh = state.range(2) != 0;
    const int perWriter = writers == 1 ? 200 : 3200 / writers;
    test::TempDir dir;
    if (postgres && !test::pgServer::available()) {
        state.SkipWithError("no PostgreSQL server installed");
        return;
    }
    auto opened = relay::relayStore::open(postgres ? test::pgServer::shared().freshDatabase()
                                                   : (dir / "relay.db").string());
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return;
    }
    auto& store = **opened;
    auto meshOf = [&](int w) { return ownMesh ? "bench" + std::to_string(w) : std::string("bench"); };
    for (int w = 0; w < (ownMesh ? writers : 1); ++w) (void)store.createMesh(meshOf(w), {"hash", ""}, 1);
    std::atomic<int> failures{0};
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        auto t0 = clk::now();
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < perWriter; ++i) {
                    relay::jobRecord rec;
                    rec.job.ID = std::to_string(w) + "-" + std::to_string(i);
                    rec.job.MeshID = meshOf(w);
                    rec.job.Prompt = "question";
                    rec.job.Status = jobStatus::queued;
                    rec.job.CreatedAt = Time::now().utc();
                    auto r = relay::waitFor<relay::submitOutcome>([&](relay::storeDone<relay::submitOutcome> done) {
                        store.submitJob(rec, {1'000'000, 1'000'000}, done);
                    });
                    if (!r || *r != relay::submitOutcome::queued) ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
        seconds = std::chrono::duration<double>(clk::now() - t0).count();
    }
    double writes = static_cast<double>(writers) * perWriter;
    state.counters["writes"] = writes;
    state.counters["writes_per_s"] = writes / seconds;
    if (auto* sqlite = dynamic_cast<relay::sqliteStore*>(&store)) {
        auto figures = sqlite->writeFigures();
        state.counters["commits"] = static_cast<double>(figures.commits);
        state.counters["writes_per_commit"] = static_cast<double>(figures.writes) /
                                              static_cast<double>(figures.commits);
    }
    state.counters["failures"] = failures.load();
}

BENCHMARK(BM_StoreGroupCommit)
    ->ArgNames({"writers", "postgres", "own_mesh"})
    ->ArgsProduct({{1, 8, 64}, {0, 1}, {0}})
    ->ArgsProduct({{8, 64}, {1}, {1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A figure of the relay's /proc/<pid>/status ("VmRSS", "Threads"), in its unit.
double procStatus(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    return -1;
}

// Agents holding long polls that nothing answers, spread evenly over the
// relays, while another device's short requests go on: each relay's memory
// and threads, and those requests' latency. Each poll is asked again when its
// 25-second hold ends.
void BM_IdleLongPolls(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    test::raiseFileLimit();
    test::relayCluster relays(static_cast<size_t>(state.range(1)), {"--poll-wait", "25s"});
    Client agent = relays.enrolOn(0, relays.mesh().homeBundle, "agent", "bench-agent");
    Client remote = relays.enrolOn(0, relays.mesh().bundle, "remote", "bench-remote");
    std::string poll = "GET /v1/agent/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mesh-ID: " + agent.MeshID +
                       "\r\nX-Device-ID: " + agent.DeviceID + "\r\nX-Device-Token: " + agent.DeviceToken + "\r\n\r\n";
    std::vector<double> rssBefore;
    for (pid_t pid : relays.pids()) rssBefore.push_back(procStatus(pid, "VmRSS"));

    std::vector<double> ms;
    size_t held = 0, failures = 0;
    std::vector<double> rssKB, threads;
    for (auto _ : state) {
        // 200 polls from each of 127.0.0.2 onwards, within the cap of one
        // address; each relay's crowd from addresses of its own.
        std::vector<std::unique_ptr<test::socketCrowd>> crowds;
        const size_t share = (n + relays.size() - 1) / relays.size();
        for (size_t i = 0; i < relays.size(); ++i) {
            crowds.push_back(std::make_unique<test::socketCrowd>(relays.port(i), poll,
                                                                 static_cast<int>(2 + i * (share / 200 + 1)), 200));
            crowds.back()->add(test::socketCrowd::kind::longPoll, std::min(share, n - i * share));
        }
        for (size_t i = 0; i < relays.size(); ++i) {
            auto& crowd = *crowds[i];
            const size_t want = std::min(share, n - i * share);
            crowd.waitFor([&] { return crowd.ready() + crowd.ended() >= want; }, std::chrono::seconds(120));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < 200; ++i) {
            Client through = remote;
            through.BaseURL = relays.url(static_cast<size_t>(i) % relays.size());
            auto t0 = clk::now();
            auto r = through.Devices();
            ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
            if (!r) ++failures;
        }
        for (pid_t pid : relays.pids()) {
            rssKB.push_back(procStatus(pid, "VmRSS"));
            threads.push_back(procStatus(pid, "Threads"));
        }
        for (auto& c : crowds) held += c->ready() - c->ended();
    }
    state.counters["polls_held"] = static_cast<double>(held);
    for (size_t i = 0; i < rssKB.size(); ++i) {
        const std::string r = relays.size() > 1 ? "relay" + std::to_string(i) + "_" : "relay_";
        state.counters[r + "rss_mb_idle"] = rssBefore[i] / 1024.0;
        state.counters[r + "rss_mb"] = rssKB[i] / 1024.0;
        state.counters[r + "threads"] = threads[i];
    }
    state.counters["other_p50_ms"] = percentile(ms, 0.50);
    state.counters["other_p99_ms"] = percentile(ms, 0.99);
    state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_IdleLongPolls)
    ->ArgNames({"polls", "pg_relays"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 3})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
