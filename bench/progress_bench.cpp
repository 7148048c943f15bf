// From a line the agent tool prints to the same line in the client's
// GET /api/job answer: a fake tool prints numbered lines with the time it
// printed them, a home PC (provider state) runs it, the real korvane-relay
// carries the progress, and a client state's local API, followed as the page
// follows it (held reads with `after`), shows it. Each pair is a home PC and
// a client in a mesh of their own; with 8 pairs, 8 jobs stream at once.
// Prints p50 and p99 of the latency over every line.
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "web/server.hpp"
#include "base/fspath.hpp"
#include "base/json.hpp"
#include "relay/relay_process.hpp"
#include "loopback_pairs.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

constexpr int kLines = 25;

int64_t wallNanos() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Follows one job through the client's local API and returns the latency of
// every line, in milliseconds.
std::vector<double> followJob(homeAndClient& p, const std::string& token) {
    auto submitted = p.client->submitAsk("stream please", "", "agy");
    if (!submitted) {
        std::fprintf(stderr, "submit: %s\n", submitted.error().message().c_str());
        return {};
    }
    httplib::Client api("127.0.0.1", p.webPort);
    api.set_bearer_token_auth(token);
    api.set_read_timeout(60, 0);
    std::vector<double> latencies;
    int64_t after = 0;
    size_t seenChars = 0;
    for (int round = 0; round < 500; ++round) {
        auto r = api.Get("/api/job?id=" + submitted->job.ID + "&after=" + std::to_string(after));
        const int64_t now = wallNanos();
        if (!r || r->status != 200) break;
        auto j = parseJSONStrict(r->body);
        if (!j) break;
        std::string progress, status;
        (void)readField(*j, "progress", progress);
        (void)readField(*j, "status", status);
        (void)readField(*j, "progress_seq", after);
        std::istringstream fresh(progress.substr(std::min(seenChars, progress.size())));
        seenChars = progress.size();
        std::string word;
        int n = 0;
        int64_t stamp = 0;
        while (fresh >> word >> n >> stamp)
            if (word == "line") latencies.push_back(double(now - stamp) / 1e6);
        if (status == "done" || status == "failed") break;
    }
    return latencies;
}

}  // namespace
}  // namespace korvane

int main() {
    using namespace korvane;
    loopbackRelay relay;
    const auto& dir = relay.dir;

    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "work");
    const auto tool = dir / "bin" / "agy";
    test::writeFile(tool, "#!/bin/sh\n[ \"$1\" = --version ] && { echo 1.0; exit 0; }\ni=0\nwhile [ $i -lt " +
                              std::to_string(kLines) +
                              " ]; do\n  echo \"line $i $(date +%s%N)\"\n  sleep 0.2\n  i=$((i+1))\ndone\n"
                              "echo '{\"response\":\"finished\"}'\n");
    ::chmod(tool.c_str(), 0755);
    test::ScopedEnv path{"PATH", (fromPath(dir / "bin") + ":/usr/bin:/bin").c_str()};
    const std::string token = "bench-token";

    std::vector<std::unique_ptr<homeAndClient>> all;
    for (size_t pairs : {size_t(1), size_t(8)}) {
        while (all.size() < pairs) {
            auto mesh = relay.newMesh();
            auto p = newPair(dir.path(), all.size());
            auto h = p->home->enroll({"provider", "", "", mesh.homeBundle, "home", fromPath(dir / "work"), "agy", ""});
            auto c = p->client->enroll({"consumer", "", "", mesh.bundle, "client", "", "", ""});
            if (!h || !c) {
                std::fprintf(stderr, "enrol failed\n");
                return 1;
            }
            (void)p->home->startProvider(false);
            serveClientAPI(*p, token);
            all.push_back(std::move(p));
        }
        std::vector<std::vector<double>> each(pairs);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < pairs; ++i) threads.emplace_back([&, i] { each[i] = followJob(*all[i], token); });
        for (auto& t : threads) t.join();
        std::vector<double> lat;
        for (auto& v : each) lat.insert(lat.end(), v.begin(), v.end());
        std::printf("progress latency, %zu job(s) at once: %zu lines, p50 %.1f ms, p99 %.1f ms\n", pairs, lat.size(),
                    percentile(lat, 0.5), percentile(lat, 0.99));
    }
    stopPairs(all);
    return 0;
}
