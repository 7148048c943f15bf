// What the benchmarks that run home PCs and clients on loopback share: the
// pair of states with the client's local API, and the percentiles printed.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "base/fspath.hpp"
#include "relay/relay_process.hpp"
#include "testlib/testlib.hpp"
#include "web/server.hpp"

namespace korvane {

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The real relay on a free loopback port, over a folder of its own; each
// pair gets a mesh of its own from newMesh().
struct loopbackRelay {
    test::TempDir dir;
    int port = test::freePort();
    std::string data = fromPath(dir / "relay");
    std::string url = "https://127.0.0.1:" + std::to_string(port);
    // serve starts from a data folder that holds a mesh
    test::meshInfo first = newMesh();
    test::relayProcess relay{data, port, {}};

    test::meshInfo newMesh() { return test::createMesh(data, url, fromPath(dir.path())); }
};

struct homeAndClient {
    std::shared_ptr<state> home, client;
    std::unique_ptr<httplib::Server> web;
    std::thread webThread;
    int webPort = 0;
};

// The `n`th pair's states in `dir`: a home PC that polls again soon after
// an empty poll, and a client, neither enrolled yet.
inline std::unique_ptr<homeAndClient> newPair(const std::filesystem::path& dir, size_t n) {
    auto p = std::make_unique<homeAndClient>();
    const std::string name = std::to_string(n);
    stateTuning quickPolls;
    quickPolls.provider.pauseAfterEmptyPoll = std::chrono::milliseconds(100);
    p->home = std::make_shared<state>(stateSetup{fromPath(dir / ("home" + name) / "config.json"), {}, {}, quickPolls});
    p->client = std::make_shared<state>(stateSetup{fromPath(dir / ("client" + name) / "config.json"), {}});
    return p;
}

// Serves the pair's client's local API on a free loopback port.
inline void serveClientAPI(homeAndClient& p, const std::string& token) {
    p.web = makeWebServer(p.client, token);
    p.webPort = p.web->bind_to_any_port("127.0.0.1");
    p.webThread = std::thread([w = p.web.get()] { w->listen_after_bind(); });
}

// Stops every pair's provider and local API. The states end with the
// process, as korvane's own do.
inline void stopPairs(std::vector<std::unique_ptr<homeAndClient>>& all) {
    for (auto& p : all) {
        p->home->stopProvider();
        p->web->stop();
        p->webThread.join();
    }
    for (auto& p : all) {
        new std::shared_ptr<state>(p->home);
        new std::shared_ptr<state>(p->client);
    }
}

}  // namespace korvane
