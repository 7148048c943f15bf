// Relays' APIs in this process, each with its own signals and failed-join
// limiter, as relay processes that share one database are: over one store,
// or over a store each on one database. The requests go straight to the
// API, without HTTP.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "relay/api/relay_api.hpp"

namespace korvane::test {

// A device's credentials, as a join answered them.
struct apiDevice {
    std::string mesh, id, token;
};

class inProcessRelays {
public:
    inProcessRelays(relay::relayStore& store, relay::apiLimits limits, size_t count)
        : inProcessRelays(std::vector<relay::relayStore*>(count, &store), limits) {}
    // A relay for each store.
    inProcessRelays(std::vector<relay::relayStore*> stores, relay::apiLimits limits) : stores_(std::move(stores)) {
        for (auto* store : stores_) {
            auto& r = relays_.emplace_back();
            r.signals = std::make_unique<relay::meshSignals>(ioc_.get_executor());
            r.api = std::make_unique<relay::relayAPI>(*store, *r.signals, log_, limits, workers_.get_executor(), true);
        }
        io_ = std::thread([this] { ioc_.run(); });
    }
    ~inProcessRelays() {
        for (auto& r : relays_) r.signals->shutdown();
        workers_.join();
        for (auto* store : stores_) store->settle();
        // Deadlines of waits already answered are left to run out; nobody waits for them.
        ioc_.stop();
        io_.join();
        std::fclose(logFile_);
    }

    relay::meshSignals& signals(size_t i) { return *relays_.at(i).signals; }

    // The answer of relay `i`, whenever it comes.
    std::future<relay::httpResponse> send(size_t i, const std::string& method, const std::string& target,
                                          const apiDevice* as = nullptr, const Json& body = Json()) {
        relay::httpRequest req;
        req.method = method;
        req.target = target;
        auto q = target.find('?');
        req.path = target.substr(0, q);
        if (q != std::string::npos) req.query = target.substr(q + 1);
        req.remoteAddr = "192.0.2.1";
        req.start = std::chrono::steady_clock::now();
        if (as) req.headers = {{"X-Mesh-ID", as->mesh}, {"X-Device-ID", as->id}, {"X-Device-Token", as->token}};
        if (!body.is_null()) req.body = jsonCompact(body);
        auto answer = std::make_shared<std::promise<relay::httpResponse>>();
        auto f = answer->get_future();
        relays_.at(i).api->serve(std::move(req),
                                 [answer](relay::httpResponse res) { answer->set_value(std::move(res)); });
        return f;
    }
    // A join through relay `i`; its status and body when it is refused.
    relay::httpResponse join(size_t i, const std::string& mesh, const std::string& code, const std::string& role,
                             const std::string& addr = "192.0.2.1") {
        relay::httpRequest req;
        req.method = "POST";
        req.path = req.target = "/v1/devices/join";
        req.remoteAddr = addr;
        req.body = jsonCompact(Json{{"mesh_id", mesh},
                                    {"pairing_code", code},
                                    {"device_name", role},
                                    {"role", role},
                                    {"platform", "linux"}});
        relay::httpResponse out;
        relays_.at(i).api->serve(std::move(req), [&out](relay::httpResponse res) { out = std::move(res); });
        return out;
    }
    // A device enrolled through relay `i`; throws when the join is refused.
    apiDevice enrol(size_t i, const std::string& mesh, const std::string& code, const std::string& role) {
        auto res = join(i, mesh, code, role);
        if (res.status != 200) throw std::runtime_error("join refused: " + res.body);
        auto j = parseJSONStrict(res.body);
        if (!j) throw std::runtime_error("join answer: " + res.body);
        return {mesh, (*j)["device_id"].get<std::string>(), (*j)["device_token"].get<std::string>()};
    }

private:
    struct one {
        std::unique_ptr<relay::meshSignals> signals;
        std::unique_ptr<relay::relayAPI> api;
    };
    std::vector<relay::relayStore*> stores_;
    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
    boost::asio::thread_pool workers_{4};
    std::FILE* logFile_ = std::tmpfile();
    relay::accessLog log_{logFile_};
    std::vector<one> relays_;
    std::thread io_;
};

}  // namespace korvane::test
