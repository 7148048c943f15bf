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
//   POST /v1/jobs/{id}/messages        the submitter hands a sealed message to the job's agent
//   GET  /v1/agent/jobs/{id}/messages  that agent reads them (long poll)
// and, unless the operator turned it off, the web client's files under /app/.
// Every endpoint but join needs X-Mesh-ID, X-Device-ID and X-Device-Token of
// a live device and sees only that device's mesh. Refusals are short plain
// texts, which the client quotes in its errors.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/http/access_log.hpp"
#include "relay/api/duration.hpp"
#include "relay/http/message.hpp"
#include "relay/http/request_handler.hpp"
#include "relay/api/join_limiter.hpp"
#include "relay/api/json_budget.hpp"
#include "relay/api/mesh_signals.hpp"
#include "relay/store/store.hpp"

namespace korvane::relay {

// last_seen and an agent's last poll move in steps of a second: a busy
// device does not turn every request into a write, and presence is judged
// over tens of seconds.
inline constexpr int64_t kSeenStepNanos = 1'000'000'000;

struct apiLimits {
    duration pollWait = std::chrono::seconds(20);
    duration runningTimeout = std::chrono::minutes(15);
    duration queuedTimeout = std::chrono::hours(24);
    int64_t maxQueuedJobs = 1000;
    // One device's share of its mesh's queue: a tenth of it by default,
    // far more than a person queues from one PC, and ten devices' worth
    // before the mesh is full.
    int64_t maxQueuedPerDevice = 100;
    // Live devices of one mesh: a household's PCs many times over, and a
    // device list every member reads in a few tens of kilobytes.
    int64_t maxDevices = 64;
    size_t maxBodyBytes = 8u << 20;
    int64_t maxProgressBytes = 4 << 20;  // of chunks kept per job
    // Client messages: a signed decision is well under a kilobyte, so these
    // are thousands of decisions a job, and bound what a client can pile up.
    size_t maxMessageBytes = 64 << 10;
    int64_t maxMessagesPerJob = 1000;
    int64_t maxMessageBytesPerJob = 4 << 20;
    int maxFailedJoins = 10;
    duration failedJoinWindow = std::chrono::minutes(15);
    jsonBudget json;
};

class relayAPI final : public requestHandler {
public:
    // The routes run on `workers`, which may block on the store.
    relayAPI(relayStore& store, meshSignals& signals, accessLog& log, apiLimits limits,
             boost::asio::any_io_executor workers, bool servesWebClient);

    std::optional<routeTraits> traits(const std::string& method, const std::string& path) const override;
    // Answers on the calling thread, or later from the workers or the
    // store's writer (long polls, writes).
    void serve(httpRequest req, responder done) override;

private:
    struct route;
    using syncHandler = void (relayAPI::*)(const httpRequest&, httpResponse&);
    using asyncHandler = void (relayAPI::*)(const httpRequest&, httpResponse, responder);
    const route* match(const std::string& method, const std::string& path, std::vector<std::string>* parts) const;

    void join(const httpRequest& req, httpResponse& res);
    // False after a 429 for an address out of tries, or a 503 when the
    // shared counts cannot be read.
    bool joinAllowed(const httpRequest& req, httpResponse& res);
    void countFailedJoin(const httpRequest& req);
    void devices(const httpRequest& req, httpResponse& res);
    void submitJob(const httpRequest& req, httpResponse res, responder done);
    // The job a request submits, or nothing after a refusal.
    std::optional<jobRecord> acceptJob(const httpRequest& req, httpResponse& res);
    void getJob(const httpRequest& req, httpResponse& res);
    void poll(const httpRequest& req, httpResponse res, responder done);
    // A poll between its looks: it holds a ticket and a deadline, no thread.
    struct heldPoll {
        deviceRecord dev;
        std::chrono::steady_clock::time_point until;
        std::unique_ptr<meshSignals::ticket> ticket;
        httpResponse res;
        responder done;
    };
    // Answers a poll with the job just handed to it.
    void handOver(heldPoll& h, const Job& job);
    void postResult(const httpRequest& req, httpResponse res, responder done);
    void releaseJob(const httpRequest& req, httpResponse& res);
    void relayInfo(const httpRequest& req, httpResponse& res);
    void postProgress(const httpRequest& req, httpResponse& res);
    void getProgress(const httpRequest& req, httpResponse res, responder done);
    void cancelJob(const httpRequest& req, httpResponse& res);
    void postJobMessage(const httpRequest& req, httpResponse& res);
    void readJobMessages(const httpRequest& req, httpResponse res, responder done);
    // The read's `after` (0 when absent), or false after a 400.
    bool readAfter(const httpRequest& req, httpResponse& res, int64_t& after);
    // One look of a held read: true when it wrote the answer, false to wait
    // for the next signal. With `lastChance` it must answer.
    using heldLook = std::function<bool(httpResponse& res, bool lastChance)>;
    // Looks at once, then after each signal of `key`, until a look answers
    // or the hold (pollWait) ends.
    void holdRead(const std::string& key, httpResponse res, responder done, heldLook look);
    // A job handed out in an answer that never reached its agent goes back
    // to the queue, and the mesh's next poll gets it.
    void releaseUndelivered(const std::string& id, const std::string& mesh, const std::string& agent);
    // Marks an agent's poll, at its start and its end (presence), without
    // waiting for it, unless `marked` (its last mark) is under a second old.
    void notePoll(const std::string& deviceID, int64_t marked);
    // Wakes the readers of a job's progress and of its messages.
    void jobChanged(const std::string& id);
    void messagesChanged(const std::string& id);

    // The live device named by the request's headers, or nothing after a 401.
    std::optional<deviceRecord> authenticate(const httpRequest& req, httpResponse& res);
    // The agent named by the request's headers, with the job of the path
    // noted for the log, or nothing after a 401, or a 403 for a device that
    // is no agent and so may not `action`.
    std::optional<deviceRecord> jobAgent(const httpRequest& req, httpResponse& res, const char* action);
    // The body read into a record, or false after a 400 that names `what`.
    template <class T>
    bool readRecordBody(const httpRequest& req, httpResponse& res, T& out, const char* what) {
        if (!withinBudget(req.body, limits_.json)) {
            answerText(res, 400, "JSON body nests too deep or holds too many values");
            return false;
        }
        auto parsed = parseJSONStrict(req.body);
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
    void storeFailed(httpResponse& res, const Error& e);
    // Runs `fn` on the workers: what a store's completion must not do on the
    // writer's thread.
    void onWorkers(std::function<void()> fn);

    relayStore& store_;
    meshSignals& signals_;
    accessLog& log_;
    apiLimits limits_;
    joinLimiter joins_;
    boost::asio::any_io_executor workers_;
    const bool servesWebClient_;
};

// What this relay speaks beyond the base protocol; "web-client" is added
// while it serves the web client.
const std::vector<std::string>& relayFeatures();
// Features are short lower-case tokens; a join naming anything else is refused.
bool plainFeatures(const std::vector<std::string>& features);

// A record as compact JSON with status 200.
void answerJSON(httpResponse& res, const Json& body);

}  // namespace korvane::relay
