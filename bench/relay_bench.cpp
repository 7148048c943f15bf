// Job round trips through the real korvane-relay with the real relay client:
// each pair is one provider (polling, answering) and one client (submitting,
// reading the answer), in a mesh of its own, all pinned to the relay's
// certificate. Prints round trips per second and the time from the client's
// SubmitJob call to the provider's PollJob returning with the job, for the
// relay's I/O threads as the machine sizes them and for a given count. Beside it,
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
#include "protocol/pin.hpp"
#include "protocol/transport.hpp"
#include "relay/relay_process.hpp"
#include "relay/store/sqlite_store.hpp"
#include "relay/socket_crowd.hpp"
#include "testlib/testlib.hpp"
#include "testlib/relay_results.hpp"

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

std::shared_ptr<httpTransport> ownTransport(const Client& c) {
    transportOptions opts;
    opts.pin = parsePin(c.CertFingerprint);
    return makeCurlTransport(std::move(opts));
}

// One relay for each count of I/O threads (0: the relay's own choice), kept
// for the whole run, with meshes made as they are needed.
class relayHarness {
public:
    static relayHarness& get(int ioThreads) {
        static std::map<int, std::unique_ptr<relayHarness>> running;
        auto& h = running[ioThreads];
        if (!h) h.reset(new relayHarness(ioThreads));
        return *h;
    }
    pid_t relayPid() const { return relay_->pid(); }
    std::vector<pair*> pairs(size_t n) {
        while (pairs_.size() < n) {
            auto mesh = test::createMesh(dataDir(), relay_->url(), dir_.path().string());
            auto p = std::make_unique<pair>();
            p->provider = test::enrol(mesh.homeBundle, "agent", "bench-provider");
            p->client = test::enrol(mesh.bundle, "remote", "bench-client");
            // Each device is a process of its own in real use, with its own
            // kept connections: a transport shared by all 128 would keep only
            // 32 of them and pay a TLS handshake for most requests.
            for (Client* c : {&p->provider, &p->client}) c->HTTP = ownTransport(*c);
            pairs_.push_back(std::move(p));
        }
        std::vector<pair*> out;
        for (size_t i = 0; i < n; ++i) out.push_back(pairs_[i].get());
        return out;
    }

private:
    explicit relayHarness(int ioThreads) {
        test::raiseFileLimit();
        test::createMesh(dataDir(), "https://127.0.0.1:" + std::to_string(port_), dir_.path().string());
        // Every device of the bench comes from 127.0.0.1, two connections a pair.
        std::vector<std::string> args{"--max-connections-per-address", "4096"};
        if (ioThreads > 0) args.insert(args.end(), {"--io-threads", std::to_string(ioThreads)});
        relay_ = std::make_unique<test::relayProcess>(dataDir(), port_, args);
    }
    std::string dataDir() const { return (dir_.path() / "data").string(); }

    test::TempDir dir_;
    int port_ = test::freePort();
    std::unique_ptr<test::relayProcess> relay_;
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
    auto& harness = relayHarness::get(static_cast<int>(state.range(1)));
    auto pairs = harness.pairs(nPairs);

    std::mutex resultsMu;
    std::vector<double> pickupMs;
    int failures = 0;
    std::atomic<bool> abort{false};  // a failed step ends the run rather than waiting on it
    double seconds = 0, relayCPU = 0, clientCPU = 0;
    const pid_t relayPid = harness.relayPid();

    for (auto _ : state) {
        const double relay0 = relayCPUSeconds(relayPid), client0 = ownCPUSeconds();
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
        relayCPU = relayCPUSeconds(relayPid) - relay0;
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

// io_threads 0 is the relay's default for this machine; 2 was the fixed count before.
BENCHMARK(BM_JobRoundTrip)
    ->ArgNames({"pairs", "io_threads"})
    ->ArgsProduct({{1, 8, 64, 256}, {0}})
    ->ArgsProduct({{64, 256}, {2}})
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

// Agents holding long polls that nothing answers, while another device's
// short requests go on: the relay's memory and threads, and those requests'
// latency. Each poll is asked again when its 25-second hold ends.
void BM_IdleLongPolls(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    test::raiseFileLimit();
    test::TempDir dir;
    int port = test::freePort();
    std::string data = (dir.path() / "data").string();
    auto mesh = test::createMesh(data, "https://127.0.0.1:" + std::to_string(port), dir.path().string());
    test::relayProcess relay(data, port, {"--poll-wait", "25s"});
    Client agent = test::enrol(mesh.homeBundle, "agent", "bench-agent");
    Client remote = test::enrol(mesh.bundle, "remote", "bench-remote");
    std::string poll = "GET /v1/agent/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mesh-ID: " + agent.MeshID +
                       "\r\nX-Device-ID: " + agent.DeviceID + "\r\nX-Device-Token: " + agent.DeviceToken + "\r\n\r\n";
    double rssBefore = procStatus(relay.pid(), "VmRSS");

    std::vector<double> ms;
    size_t held = 0, failures = 0;
    double rssKB = 0, threads = 0;
    for (auto _ : state) {
        // 200 polls from each of 127.0.0.2 onwards, within the cap of one address.
        test::socketCrowd crowd(port, poll, 2, 200);
        crowd.add(test::socketCrowd::kind::longPoll, n);
        crowd.waitFor([&] { return crowd.ready() + crowd.ended() >= n; }, std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < 200; ++i) {
            auto t0 = clk::now();
            auto r = remote.Devices();
            ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
            if (!r) ++failures;
        }
        rssKB = procStatus(relay.pid(), "VmRSS");
        threads = procStatus(relay.pid(), "Threads");
        held = crowd.ready() - crowd.ended();
    }
    state.counters["polls_held"] = static_cast<double>(held);
    state.counters["relay_rss_mb_idle"] = rssBefore / 1024.0;
    state.counters["relay_rss_mb"] = rssKB / 1024.0;
    state.counters["relay_threads"] = threads;
    state.counters["other_p50_ms"] = percentile(ms, 0.50);
    state.counters["other_p99_ms"] = percentile(ms, 0.99);
    state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(BM_IdleLongPolls)->ArgName("polls")->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
