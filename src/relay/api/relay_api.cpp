#include "relay/api/relay_api.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "base/path_pattern.hpp"
#include "base/timefmt.hpp"
#include "relay/api/secrets.hpp"
#include "relay/api/web_client.hpp"

namespace korvane::relay {

// The routes, with what each takes as its body at most ("{}" stands for one
// path segment). An enrolment is a few hundred bytes: strangers get no
// megabytes; a progress post carries a quarter second of output.
// A route that never waits (it reads a little, or hands its write over with
// a completion) may run on the connection's own thread.
struct relayAPI::route {
    const char* method;
    const char* pattern;
    size_t bodyLimit;  // 0: the general limit
    syncHandler sync;
    asyncHandler async;
    bool waits;
};

namespace {

constexpr size_t kSmallBodyBytes = 64 * 1024;
constexpr size_t kMaxProgressPostBytes = 1u << 20;
// A message at its bound written with every byte escaped: the route reads
// the body, and the message's own bound answers 413 with its reason.
constexpr size_t kMaxMessagePostBytes = 6 * (64u << 10) + 1024;

}  // namespace

void answerJSON(httpResponse& res, const Json& body) {
    res.status = 200;
    res.contentType = "application/json";
    res.body = jsonCompact(body);
}

relayAPI::relayAPI(relayStore& store, meshSignals& signals, accessLog& log, apiLimits limits,
                   boost::asio::any_io_executor workers, bool servesWebClient)
    : store_(store),
      signals_(signals),
      log_(log),
      limits_(limits),
      joins_(limits.maxFailedJoins, limits.failedJoinWindow),
      workers_(std::move(workers)),
      servesWebClient_(servesWebClient) {}

const relayAPI::route* relayAPI::match(const std::string& method, const std::string& path,
                                       std::vector<std::string>* parts) const {
    static const route routes[] = {
        {"POST", "/v1/devices/join", kSmallBodyBytes, &relayAPI::join, nullptr, true},
        {"GET", "/v1/devices", kSmallBodyBytes, &relayAPI::devices, nullptr, false},
        {"POST", "/v1/jobs", 0, nullptr, &relayAPI::submitJob, false},
        {"GET", "/v1/jobs/{}", kSmallBodyBytes, &relayAPI::getJob, nullptr, false},
        {"GET", "/v1/agent/poll", kSmallBodyBytes, nullptr, &relayAPI::poll, false},
        {"POST", "/v1/agent/jobs/{}/result", 0, nullptr, &relayAPI::postResult, false},
        {"POST", "/v1/agent/jobs/{}/release", kSmallBodyBytes, &relayAPI::releaseJob, nullptr, true},
        {"GET", "/v1/relay", kSmallBodyBytes, &relayAPI::relayInfo, nullptr, false},
        {"POST", "/v1/agent/jobs/{}/progress", kMaxProgressPostBytes, &relayAPI::postProgress, nullptr, true},
        {"GET", "/v1/jobs/{}/progress", kSmallBodyBytes, nullptr, &relayAPI::getProgress, true},
        {"POST", "/v1/jobs/{}/cancel", kSmallBodyBytes, &relayAPI::cancelJob, nullptr, true},
        {"POST", "/v1/jobs/{}/messages", kMaxMessagePostBytes, &relayAPI::postJobMessage, nullptr, true},
        {"GET", "/v1/agent/jobs/{}/messages", kSmallBodyBytes, nullptr, &relayAPI::readJobMessages, true},
    };
    for (const auto& r : routes)
        if (method == r.method && matchPath(r.pattern, path, parts)) return &r;
    return nullptr;
}

std::optional<routeTraits> relayAPI::traits(const std::string& method, const std::string& path) const {
    // Files from memory, no wait; a body is read only to be refused with the
    // folder's headers.
    if (servesWebClient_ && isWebClientPath(path)) return routeTraits{kSmallBodyBytes, false};
    const route* r = match(method, path, nullptr);
    if (!r) return std::nullopt;
    return routeTraits{r->bodyLimit ? std::min(r->bodyLimit, limits_.maxBodyBytes) : limits_.maxBodyBytes, r->waits};
}

void relayAPI::serve(httpRequest req, responder done) {
    httpResponse res;
    if (servesWebClient_ && isWebClientPath(req.path)) {
        serveWebClient(req, res);
        return done(std::move(res));
    }
    const route* r = match(req.method, req.path, &req.matches);
    if (!r) {
        answerText(res, 404, reasonText(404));
        return done(std::move(res));
    }
    try {
        if (r->async) return (this->*(r->async))(req, std::move(res), std::move(done));
        (this->*(r->sync))(req, res);
    } catch (const std::exception& e) {
        log_.write("error", Json{{"error", e.what()}});
        res = httpResponse{};
        answerText(res, 500, "internal error");
    }
    done(std::move(res));
}

void relayAPI::onWorkers(std::function<void()> fn) { boost::asio::post(workers_, std::move(fn)); }

std::optional<deviceRecord> relayAPI::authenticate(const httpRequest& req, httpResponse& res) {
    std::string mesh = req.header("X-Mesh-ID");
    std::string id = req.header("X-Device-ID");
    std::string token = req.header("X-Device-Token");
    if (mesh.empty() || id.empty() || token.empty()) {
        answerText(res, 401, "device credentials required");
        return std::nullopt;
    }
    auto found = store_.findDevice(id);
    if (!found) {
        storeFailed(res, found.error());
        return std::nullopt;
    }
    // The hash comparison runs for unknown devices too, against a stand-in,
    // so the answer takes as long whichever part is wrong.
    static const std::string standIn(32, '\0');
    const std::string& want = *found ? (*found)->tokenHash : standIn;
    bool tokenOK = constantTimeEqual(sha256(token), want);
    if (!*found || !tokenOK || (*found)->meshID != mesh || (*found)->revokedAt != 0) {
        answerText(res, 401, "invalid device credentials");
        return std::nullopt;
    }
    deviceRecord d = std::move(**found);
    res.notes.mesh = d.meshID;
    res.notes.device = d.id;
    // Losing it costs nothing, so no request waits for it.
    int64_t now = Time::now().unixNanos();
    if (now - d.lastSeen >= kSeenStepNanos) {
        store_.touchDevice(d.id, now, false, [log = &log_](Status r) {
            if (!r) log->write("error", Json{{"error", r.error().message()}});
        });
        d.lastSeen = now;
    }
    return d;
}

std::optional<deviceRecord> relayAPI::jobAgent(const httpRequest& req, httpResponse& res, const char* action) {
    auto dev = authenticate(req, res);
    if (!dev) return std::nullopt;
    res.notes.job = req.matches[1];
    if (dev->role != "agent") {
        answerText(res, 403, std::string("only agent devices can ") + action);
        return std::nullopt;
    }
    return dev;
}

void relayAPI::storeFailed(httpResponse& res, const Error& e) {
    log_.write("error", Json{{"error", e.message()}});
    answerText(res, 500, "internal error");
}

}  // namespace korvane::relay
