// What the benchmarks that run home PCs and clients on loopback share: the
// pair of states with the client's local API, and the percentiles printed.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "app/state.hpp"

namespace korvane {

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct homeAndClient {
    std::shared_ptr<state> home, client;
    std::unique_ptr<httplib::Server> web;
    std::thread webThread;
    int webPort = 0;
};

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
