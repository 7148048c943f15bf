// The relay's HTTP API, exactly as the relay client speaks it:
//   POST /v1/devices/join            enrol a device with the mesh's pairing code
//   GET  /v1/devices                 the mesh's live devices, agents first
//   POST /v1/jobs                    a remote device queues a job
//   GET  /v1/jobs/{id}               the submitting device reads its job
//   GET  /v1/agent/poll              an agent takes the oldest queued job (long poll)
//   POST /v1/agent/jobs/{id}/result  that agent answers it, once
// and the extensions of docs/protocol.md:
//   GET  /v1/relay                     name, version and features, without credentials
//   POST /v1/agent/jobs/{id}/progress  the agent reports a running job, learns of a cancel
//   GET  /v1/jobs/{id}/progress        the submitter reads it (long poll)
//   POST /v1/jobs/{id}/cancel          the submitter stops its job
//   POST /v1/agent/jobs/{id}/release   the agent gives back a job it has not started
// Every endpoint but join needs X-Mesh-ID, X-Device-ID and X-Device-Token of
// a live device and sees only that device's mesh. Refusals are short plain
// texts, which the client quotes in its errors.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relay/access_log.hpp"
#include "relay/duration.hpp"
#include "relay/join_limiter.hpp"
#include "relay/mesh_signals.hpp"
#include "relay/store.hpp"

namespace korvane::relay {

struct apiLimits {
    duration pollWait = std::chrono::seconds(20);
    duration runningTimeout = std::chrono::minutes(15);
    duration queuedTimeout = std::chrono::hours(24);
    int64_t maxQueuedJobs = 1000;
    size_t maxBodyBytes = 8u << 20;
    int64_t maxProgressBytes = 4 << 20;  // of chunks kept per job
    int maxFailedJoins = 10;
    duration failedJoinWindow = std::chrono::minutes(15);
};

// A refusal: `status` with `text` as a plain-text body.
void answerText(httplib::Response& res, int status, const std::string& text);

class relayAPI {
public:
    relayAPI(relayStore& store, meshSignals& signals, accessLog& log, apiLimits limits);

    // Routes, body limit, error texts and the access log on `svr`.
    void install(httplib::Server& svr);

private:
    using reader = httplib::ContentReader;

    void join(const httplib::Request& req, httplib::Response& res, const reader& body);
    void devices(const httplib::Request& req, httplib::Response& res);
    void submitJob(const httplib::Request& req, httplib::Response& res, const reader& body);
    void getJob(const httplib::Request& req, httplib::Response& res);
    void poll(const httplib::Request& req, httplib::Response& res);
    void postResult(const httplib::Request& req, httplib::Response& res, const reader& body);
    void releaseJob(const httplib::Request& req, httplib::Response& res);
    void relayInfo(const httplib::Request& req, httplib::Response& res);
    void postProgress(const httplib::Request& req, httplib::Response& res, const reader& body);
    void getProgress(const httplib::Request& req, httplib::Response& res);
    void cancelJob(const httplib::Request& req, httplib::Response& res);
    // Wakes the readers of a job's progress.
    void jobChanged(const std::string& id);

    // The live device named by the request's headers, or nothing after a 401.
    // A refused request's body stays unread, so its connection is closed.
    std::optional<deviceRecord> authenticate(const httplib::Request& req, httplib::Response& res);
    // The agent named by the request's headers, with the job of the path
    // noted for the log, or nothing after a 401, or a 403 for a device that
    // is no agent and so may not `action`.
    std::optional<deviceRecord> jobAgent(const httplib::Request& req, httplib::Response& res, const char* action);
    // The request body, at most `limit` bytes, or nothing after a 400 or 413.
    std::optional<std::string> readBody(httplib::Response& res, const reader& body, size_t limit);
    // The body read into a record, or false after a 400 or 413 that names `what`.
    template <class T>
    bool readRecordBody(httplib::Response& res, const reader& body, size_t limit, T& out, const char* what) {
        auto data = readBody(res, body, limit);
        if (!data) return false;
        auto parsed = parseJSONStrict(*data);
        if (!parsed) {
            answerText(res, 400, "invalid JSON body");
            return false;
        }
        if (auto r = fromJson(*parsed, out); !r) {
            answerText(res, 400, std::string("invalid ") + what + ": " + r.error().message());
            return false;
        }
        return true;
    }
    // Answers 500 and logs the store's error.
    void storeFailed(httplib::Response& res, const Error& e);

    relayStore& store_;
    meshSignals& signals_;
    accessLog& log_;
    apiLimits limits_;
    joinLimiter joins_;
};

// What this relay speaks beyond the base protocol.
const std::vector<std::string>& relayFeatures();
// Features are short lower-case tokens; a join naming anything else is refused.
bool plainFeatures(const std::vector<std::string>& features);

// A record as compact JSON with status 200.
void answerJSON(httplib::Response& res, const Json& body);

}  // namespace korvane::relay
