// How long an approval takes each way on loopback, through the real
// korvane-relay: a home PC (provider state) runs the mock agent, which asks to
// write a note at the start of its turn; a client state enrolled with the
// home PC's invite (so its jobs are signed) is followed through its local API
// as the page follows it (held reads of GET /api/job with `after`), and
// decides through POST /api/job/decide. Each pair is a home PC and a client
// in a mesh of their own; with 8 pairs, 8 jobs ask at once.
//
//   to the card:  from the client's submit to the first answer of
//                 GET /api/job that holds the request. Includes the job's
//                 hand-out to the home PC and the mock's start, which a real
//                 tool would spend before it asks anyway.
//   to going on:  from sending POST /api/job/decide to the first answer of
//                 GET /api/job with the job done. Includes the mock's write
//                 and the sealed answer's way back.
// Prints p50 and p99 of each.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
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

constexpr int kRounds = 20;
using clock_t_ = std::chrono::steady_clock;

double msSince(clock_t_::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_t_::now() - t).count();
}

struct legs {
    std::vector<double> toCard, toGoingOn;
};

// Reads the job as the page does until `until` holds for an answer; false
// when the job ended first or the API failed.
template <class F>
bool follow(httplib::Client& api, const std::string& id, int64_t& after, F until) {
    for (int round = 0; round < 500; ++round) {
        auto r = api.Get("/api/job?id=" + id + "&after=" + std::to_string(after));
        if (!r || r->status != 200) return false;
        auto j = parseJSONStrict(r->body);
        if (!j) return false;
        if (until(*j)) return true;
        std::string status;
        (void)readField(*j, "status", status);
        (void)readField(*j, "progress_seq", after);
        if (status == "done" || status == "failed") return false;
    }
    return false;
}

void askAndDecide(homeAndClient& p, const std::string& token, legs& out) {
    httplib::Client api("127.0.0.1", p.webPort);
    api.set_bearer_token_auth(token);
    api.set_read_timeout(60, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(p.webPort);
    for (int i = 0; i < kRounds; ++i) {
        const auto asked = clock_t_::now();
        auto submitted = p.client->submitAsk("write a note", "", "mock", "", "ask");
        if (!submitted) {
            std::fprintf(stderr, "submit: %s\n", submitted.error().message().c_str());
            return;
        }
        const std::string id = submitted->job.ID;
        int64_t after = 0;
        std::string request;
        if (!follow(api, id, after, [&](const Json& j) {
                const Json& open = j.value("approvals", Json::array());
                if (open.empty()) return false;
                request = open.front().value("request", "");
                return true;
            })) {
            std::fprintf(stderr, "no request reached the client\n");
            return;
        }
        out.toCard.push_back(msSince(asked));

        const auto decided = clock_t_::now();
        const Json body = {{"id", id}, {"request", request}, {"decision", "allow"}};
        auto r = api.Post("/api/job/decide", {{"Origin", origin}}, body.dump(), "application/json");
        if (!r || r->status != 200) {
            std::fprintf(stderr, "decide: %d %s\n", r ? r->status : 0, r ? r->body.c_str() : "");
            return;
        }
        if (!follow(api, id, after, [](const Json& j) { return j.value("status", "") == "done"; })) {
            std::fprintf(stderr, "the job did not end done\n");
            return;
        }
        out.toGoingOn.push_back(msSince(decided));
    }
}

}  // namespace
}  // namespace korvane

int main() {
    using namespace korvane;
    loopbackRelay relay;
    const auto& dir = relay.dir;
    const std::string token = "bench-token";

    std::vector<std::unique_ptr<homeAndClient>> all;
    for (size_t pairs : {size_t(1), size_t(8)}) {
        while (all.size() < pairs) {
            auto mesh = relay.newMesh();
            auto p = newPair(dir.path(), all.size());
            const auto work = dir / ("work" + std::to_string(all.size()));
            std::filesystem::create_directories(work);
            auto h = p->home->enroll({"provider", "", "", mesh.homeBundle, "home", fromPath(work), "mock", ""});
            if (!h || !p->home->startProvider(true)) {
                std::fprintf(stderr, "home PC not started\n");
                return 1;
            }
            auto inv = p->home->createInvite();
            auto c = inv ? p->client->enroll({"consumer", "", "", inv->text, "client", "", "", ""})
                         : Result<enrollResult>(std::unexpected(inv.error()));
            if (!c) {
                std::fprintf(stderr, "enrol failed: %s\n", c.error().message().c_str());
                return 1;
            }
            serveClientAPI(*p, token);
            all.push_back(std::move(p));
        }
        std::vector<legs> each(pairs);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < pairs; ++i) threads.emplace_back([&, i] { askAndDecide(*all[i], token, each[i]); });
        for (auto& t : threads) t.join();
        legs total;
        for (auto& l : each) {
            total.toCard.insert(total.toCard.end(), l.toCard.begin(), l.toCard.end());
            total.toGoingOn.insert(total.toGoingOn.end(), l.toGoingOn.begin(), l.toGoingOn.end());
        }
        std::printf(
            "approval, %zu job(s) at once: to the card %zu, p50 %.1f ms, p99 %.1f ms; "
            "decision to going on %zu, p50 %.1f ms, p99 %.1f ms\n",
            pairs, total.toCard.size(), percentile(total.toCard, 0.5), percentile(total.toCard, 0.99),
            total.toGoingOn.size(), percentile(total.toGoingOn, 0.5), percentile(total.toGoingOn, 0.99));
    }
    stopPairs(all);
    return 0;
}
