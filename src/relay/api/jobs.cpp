#include "base/timefmt.hpp"
#include "relay/api/relay_api.hpp"
#include "relay/api/duration.hpp"
#include "relay/api/secrets.hpp"

namespace korvane::relay {
namespace {

constexpr size_t kMaxBackendBytes = 64;
constexpr size_t kMaxCwdBytes = 4096;
// Agent session ids are short tokens; the provider checks their form.
constexpr size_t kMaxSessionBytes = 256;
// Device ids are 16 hex digits; the store looks the id up as it is.
constexpr size_t kMaxDeviceIDBytes = 64;

}  // namespace

std::optional<jobRecord> relayAPI::acceptJob(const httpRequest& req, httpResponse& res) {
    auto refuse = [&](int status, const char* text) {
        answerText(res, status, text);
        return std::nullopt;
    };
    auto dev = authenticate(req, res);
    if (!dev) return std::nullopt;
    if (dev->role != "remote") return refuse(403, "only remote devices can submit jobs");
    SubmitJobRequest sj;
    if (!readRecordBody(req, res, sj, "job")) return std::nullopt;
    if (sj.Prompt.empty()) return refuse(400, "prompt is required");
    if (sj.Backend.size() > kMaxBackendBytes || sj.Cwd.size() > kMaxCwdBytes)
        return refuse(400, "backend or cwd too long");
    if (sj.Session.size() > kMaxSessionBytes) return refuse(400, "session too long");
    if (sj.ToDeviceID.size() > kMaxDeviceIDBytes) return refuse(400, "to_device_id too long");

    auto id = randomHexID(16);
    if (!id) {
        storeFailed(res, id.error());
        return std::nullopt;
    }
    jobRecord rec;
    Job& j = rec.job;
    j.ID = *id;
    j.MeshID = dev->meshID;
    j.FromDeviceID = dev->id;
    j.FromPublicKey = dev->publicKey;
    j.Prompt = std::move(sj.Prompt);
    j.Backend = sj.Backend;
    j.Cwd = sj.Cwd;
    j.Session = sj.Session;
    j.Encrypted = sj.Encrypted;
    j.Status = jobStatus::queued;
    j.CreatedAt = Time::now().utc();
    rec.promptEncrypted = sj.Encrypted;
    rec.targetDeviceID = sj.ToDeviceID;
    res.notes.job = j.ID;
    return rec;
}

void relayAPI::submitJob(const httpRequest& req, httpResponse res, responder done) {
    auto rec = acceptJob(req, res);
    if (!rec) return done(std::move(res));
    // The answer is made here rather than on the writer's thread, which
    // only picks it or a refusal once the job is on disk.
    answerJSON(res, toJson(rec->job));
    std::string mesh = rec->job.MeshID;
    store_.submitJob(std::move(*rec), queueBounds{limits_.maxQueuedJobs, limits_.maxQueuedPerDevice},
                     [this, mesh = std::move(mesh), res = std::move(res),
                      done = std::move(done)](Result<submitOutcome> outcome) mutable {
                         if (!outcome) storeFailed(res, outcome.error());
                         else if (*outcome == submitOutcome::deviceShareFull)
                             answerText(res, 429,
                                        "this device's share of the mesh's queue is full (" +
                                            std::to_string(limits_.maxQueuedPerDevice) +
                                            " queued jobs); try again once the home PC has taken some");
                         else if (*outcome == submitOutcome::queueFull)
                             answerText(res, 429, "too many queued jobs in this mesh; try again later");
                         else if (*outcome == submitOutcome::noSuchAgent)
                             answerText(res, 409,
                                        "the device this job is addressed to is not a live agent of this mesh");
                         else signals_.signal(mesh);
                         done(std::move(res));
                     });
}

void relayAPI::getJob(const httpRequest& req, httpResponse& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    std::string id = req.matches[1];
    res.notes.job = id;
    auto found = store_.findJob(id);
    if (!found) return storeFailed(res, found.error());
    // Another device's job, even in the same mesh, looks like no job at all.
    if (!*found || (*found)->job.MeshID != dev->meshID || (*found)->job.FromDeviceID != dev->id)
        return answerText(res, 404, "job not found");
    answerJSON(res, toJson((*found)->job));
}

void relayAPI::poll(const httpRequest& req, httpResponse res, responder done) {
    auto dev = authenticate(req, res);
    if (!dev) return done(std::move(res));
    if (dev->role != "agent") {
        answerText(res, 403, "only agent devices can poll for jobs");
        return done(std::move(res));
    }
    // Presence: a provider counts as there while a poll is held, so the poll's
    // start and its end both mark it. A start within a second of the last
    // mark (the end of the poll before) adds nothing; the end is always marked,
    // since "offline since" reads it.
    notePoll(dev->id, dev->lastPoll);
    done = [this, id = dev->id, done = std::move(done)](httpResponse r) mutable {
        notePoll(id, 0);
        done(std::move(r));
    };
    // Between looks the poll holds only a timer. The ticket is taken before
    // the first look.
    auto ticket = std::make_unique<meshSignals::ticket>(signals_, dev->meshID);
    auto h = std::make_shared<heldPoll>(heldPoll{std::move(*dev), std::chrono::steady_clock::now() + limits_.pollWait,
                                                 std::move(ticket), std::move(res), std::move(done)});
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, h, weak = std::weak_ptr(look)] {
        int64_t now = Time::now().unixNanos();
        // The hand-out's completion runs on the writer's thread: it waits or
        // answers 204 there, and leaves the job's answer to the workers.
        store_.takeJob(h->dev.meshID, h->dev.id, now, now - nanosOf(limits_.queuedTimeout),
                       [this, h, look = weak.lock()](Result<std::optional<Job>> job) {
                           if (!job) {
                               storeFailed(h->res, job.error());
                           } else if (*job) {
                               return onWorkers([this, h, job = std::move(**job)] { handOver(*h, job); });
                           } else if (!signals_.stopping()) {
                               // Only a submission to this mesh is worth another look; a hold
                               // that ran out or a shutdown ends the poll empty.
                               h->ticket->asyncWait(h->until, [this, h, look](bool signalled) {
                                   // A look only queues the hand-out, so it runs where the signal came.
                                   if (signalled) return (*look)();
                                   h->res.status = 204;
                                   h->done(std::move(h->res));
                               });
                               return;
                           } else {
                               h->res.status = 204;
                           }
                           h->done(std::move(h->res));
                       });
    };
    (*look)();
}

void relayAPI::handOver(heldPoll& h, const Job& job) {
    h.res.notes.job = job.ID;
    answerJSON(h.res, toJson(job));
    h.res.undelivered = [this, id = job.ID, mesh = h.dev.meshID, agent = h.dev.id] {
        releaseUndelivered(id, mesh, agent);
    };
    h.done(std::move(h.res));
}

void relayAPI::notePoll(const std::string& deviceID, int64_t marked) {
    int64_t now = Time::now().unixNanos();
    if (now - marked < kSeenStepNanos) return;
    // The log outlives the store; a mark made as the relay stops may end after the API.
    store_.touchDevice(deviceID, now, true, [log = &log_](Status r) {
        if (!r) log->write("error", Json{{"error", "poll presence: " + r.error().message()}});
    });
}

void relayAPI::releaseUndelivered(const std::string& id, const std::string& mesh, const std::string& agent) {
    onWorkers([this, id, mesh, agent] {
        auto back = store_.releaseJob(id, mesh, agent, Time::now().unixNanos());
        if (!back) return log_.write("error", Json{{"error", "release: " + back.error().message()}});
        log_.write("job_released", Json{{"job", id}, {"mesh", mesh}, {"device", agent}, {"queued", *back}});
        if (*back) signals_.signal(mesh);
    });
}

void relayAPI::postResult(const httpRequest& req, httpResponse res, responder done) {
    auto dev = jobAgent(req, res, "post results");
    if (!dev) return done(std::move(res));
    std::string id = req.matches[1];
    SubmitResultRequest sr;
    if (!readRecordBody(req, res, sr, "result")) return done(std::move(res));
    if (sr.Session.size() > kMaxSessionBytes) {
        answerText(res, 400, "session too long");
        return done(std::move(res));
    }
    answerJSON(res, Json::object());
    int64_t now = Time::now().unixNanos();
    store_.saveResult(id, dev->meshID, dev->id, std::move(sr), now,
                      [this, id, res = std::move(res), done = std::move(done)](Result<resultOutcome> outcome) mutable {
                          if (!outcome) storeFailed(res, outcome.error());
                          else if (*outcome == resultOutcome::notFound) answerText(res, 404, "job not found");
                          else if (*outcome == resultOutcome::notAssigned)
                              answerText(res, 403, "job was not handed to this device");
                          else if (*outcome == resultOutcome::notRunning) answerText(res, 409, "job already finished");
                          else jobChanged(id);
                          done(std::move(res));
                      });
}

void relayAPI::releaseJob(const httpRequest& req, httpResponse& res) {
    auto dev = jobAgent(req, res, "release jobs");
    if (!dev) return;
    std::string id = req.matches[1];
    auto released = store_.releaseJob(id, dev->meshID, dev->id, Time::now().unixNanos());
    if (!released) return storeFailed(res, released.error());
    if (!*released) {
        // Why not, for the answer: the job as it stands now.
        auto found = store_.findJob(id);
        if (!found) return storeFailed(res, found.error());
        if (!*found || (*found)->job.MeshID != dev->meshID || (*found)->assignedDeviceID != dev->id)
            return answerText(res, 404, "job not found");
        return answerText(res, 409, "job is not running");
    }
    // Back in the queue for the mesh's polls, or ended as cancelled for its reader.
    signals_.signal(dev->meshID);
    jobChanged(id);
    log_.write("job_released", Json{{"job", id}, {"mesh", dev->meshID}, {"device", dev->id}, {"by", "agent"}});
    answerJSON(res, Json::object());
}

}  // namespace korvane::relay
