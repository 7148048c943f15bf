/*
 * Takes a job from submission to its end over HTTP. A remote device's submission is stored and
 * signalled under its mesh id; that wakes held agent polls, one of which takes the job from the
 * store and later posts a result or gives the job back. Job state lives in the store, whose
 * outcomes become the HTTP statuses, while signals only tell waiters to look again. So a change is
 * stored first and signalled second, or a woken look could find nothing new.
 */
#include "base/timefmt.hpp"
#include "relay/api.hpp"
#include "relay/duration.hpp"
#include "relay/secrets.hpp"

namespace korvane::relay {
namespace {

// These limits count bytes, not characters, and are inclusive.
constexpr size_t kMaxBackendBytes = 64;
constexpr size_t kMaxCwdBytes = 4096;
// Agent session ids are short tokens; the provider checks their form.
constexpr size_t kMaxSessionBytes = 256;

}  // namespace

void relayAPI::submitJob(const httpRequest& req, httpResponse& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    if (dev->role != "remote") {
        return answerText(res, 403, "only remote devices can submit jobs");
    }
    SubmitJobRequest sj;
    if (!readRecordBody(req, res, sj, "job")) return;
    if (sj.Prompt.empty()) return answerText(res, 400, "prompt is required");
    if (sj.Backend.size() > kMaxBackendBytes || sj.Cwd.size() > kMaxCwdBytes)
        return answerText(res, 400, "backend or cwd too long");
    if (sj.Session.size() > kMaxSessionBytes) return answerText(res, 400, "session too long");

    // Nothing is stored before this point, so a refused submission leaves no trace in the queue.
    auto id = randomHexID(16);
    if (!id) return storeFailed(res, id.error());
    jobRecord rec;
    Job& j = rec.job;
    j.ID = *id;
    // Owner and key come from the authenticated device, not from the body, so a client cannot
    // submit in another device's name.
    j.MeshID = dev->meshID;
    j.FromDeviceID = dev->id;
    j.FromPublicKey = dev->publicKey;
    j.Prompt = std::move(sj.Prompt);
    j.Backend = sj.Backend;
    j.Cwd = sj.Cwd;
    j.Session = sj.Session;
    j.Encrypted = sj.Encrypted;
    j.Status = "queued";
    j.CreatedAt = Time::now().utc();
    rec.promptEncrypted = sj.Encrypted;
    // Noted before the store is asked, so a submission that fails or meets a full queue is still
    // logged with its id.
    res.notes.job = j.ID;

    auto outcome = store_.submitJob(rec, limits_.maxQueuedJobs);
    if (!outcome) return storeFailed(res, outcome.error());
    if (*outcome == submitOutcome::queueFull)
        return answerText(res, 429, "too many queued jobs in this mesh; try again later");
    // Reached only when the job is queued; a full queue wakes no poll.
    signals_.signal(j.MeshID);
    answerJSON(res, toJson(j));
}

void relayAPI::getJob(const httpRequest& req, httpResponse& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    std::string id = req.matches[1];
    res.notes.job = id;
    auto found = store_.findJob(id);
    // Two layers: no result means the store failed and gives 500, an empty result means there is
    // no such job and gives 404.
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
    // start and its end both mark it.
    notePoll(dev->id);
    // Wrapping `done` lets every later way out mark the end; the refusals above use the bare one
    // and leave no mark. The mark goes to a worker because it writes to the store, and `done` may
    // be called straight from the wait's callback.
    done = [this, id = dev->id, done = std::move(done)](httpResponse r) mutable {
        onWorkers([this, id] { notePoll(id); });
        done(std::move(r));
    };
    // Each look runs on a worker; between looks the poll holds only a timer.
    // The ticket is taken before the first look.
    struct held {
        deviceRecord dev;
        std::chrono::steady_clock::time_point until;
        std::unique_ptr<meshSignals::ticket> ticket;
        httpResponse res;
        responder done;
    };
    // A job queued between an empty look and the wait would otherwise be missed. The key is the
    // mesh id, which submissions and releases signal.
    auto ticket = std::make_unique<meshSignals::ticket>(signals_, dev->meshID);
    auto h = std::make_shared<held>(held{std::move(*dev), std::chrono::steady_clock::now() + limits_.pollWait,
                                         std::move(ticket), std::move(res), std::move(done)});
    // Holds itself weakly, as a strong capture would never be freed; the pending wait keeps it
    // alive between looks.
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, h, weak = std::weak_ptr(look)] {
        int64_t now = Time::now().unixNanos();
        // The cutoff is worked out anew for each look: with a queuedTimeout of 24 hours it is this
        // same moment yesterday. One signal can wake several polls, and those that get no job go
        // back to waiting.
        auto job = store_.takeJob(h->dev.meshID, h->dev.id, now, now - nanosOf(limits_.queuedTimeout));
        if (!job) {
            storeFailed(h->res, job.error());
        } else if (*job) {
            h->res.notes.job = (*job)->ID;
            answerJSON(h->res, toJson(**job));
            // The store already counts the job as this agent's, so a lost answer would leave it
            // with nobody working on it. The hook copies its values because the response leaves
            // `h`, and capturing `h` inside its own response would form a cycle.
            h->res.undelivered = [this, id = (*job)->ID, mesh = h->dev.meshID, agent = h->dev.id] {
                releaseUndelivered(id, mesh, agent);
            };
        } else if (!signals_.stopping()) {
            // Only a submission to this mesh is worth another look; a hold
            // that ran out or a shutdown ends the poll empty.
            h->ticket->asyncWait(h->until, [this, h, look = weak.lock()](bool signalled) {
                // Another look blocks on the store and so moves to a worker; a hold that ran out
                // needs no store and answers right here.
                if (signalled) return onWorkers([look] { (*look)(); });
                h->res.status = 204;
                h->done(std::move(h->res));
            });
            return;
        } else {
            // The shutdown test comes after takeJob, so a job already taken is still handed over.
            h->res.status = 204;
        }
        h->done(std::move(h->res));
    };
    (*look)();
}

void relayAPI::notePoll(const std::string& deviceID) {
    // A failed mark is only logged; the poll goes on.
    if (auto r = store_.touchDevice(deviceID, Time::now().unixNanos(), true); !r)
        log_.write("error", Json{{"error", "poll presence: " + r.error().message()}});
}

void relayAPI::releaseUndelivered(const std::string& id, const std::string& mesh, const std::string& agent) {
    onWorkers([this, id, mesh, agent] {
        auto back = store_.releaseJob(id, mesh, agent, Time::now().unixNanos());
        if (!back) return log_.write("error", Json{{"error", "release: " + back.error().message()}});
        log_.write("job_released", Json{{"job", id}, {"mesh", mesh}, {"device", agent}, {"queued", *back}});
        // False means the job did not return to the queue, so polls have nothing to look for.
        if (*back) signals_.signal(mesh);
    });
}

void relayAPI::postResult(const httpRequest& req, httpResponse& res) {
    auto dev = jobAgent(req, res, "post results");
    if (!dev) return;
    std::string id = req.matches[1];
    SubmitResultRequest sr;
    if (!readRecordBody(req, res, sr, "result")) return;
    if (sr.Session.size() > kMaxSessionBytes) return answerText(res, 400, "session too long");

    // The store gets mesh and device along with the result, so ownership and state are judged
    // there, and a result for a finished job ends in 409.
    auto outcome = store_.saveResult(id, dev->meshID, dev->id, sr, Time::now().unixNanos());
    if (!outcome) return storeFailed(res, outcome.error());
    switch (*outcome) {
    case resultOutcome::notFound: return answerText(res, 404, "job not found");
    case resultOutcome::notAssigned: return answerText(res, 403, "job was not handed to this device");
    case resultOutcome::notRunning: return answerText(res, 409, "job already finished");
    case resultOutcome::saved: break;
    }
    // Held progress reads wake to the saved end and answer instead of waiting out their hold.
    jobChanged(id);
    answerJSON(res, Json::object());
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
        // A job assigned to another device gets the same answer as a missing one, so the agent
        // learns nothing about it; only its own job earns the 409.
        if (!*found || (*found)->job.MeshID != dev->meshID || (*found)->assignedDeviceID != dev->id)
            return answerText(res, 404, "job not found");
        return answerText(res, 409, "job is not running");
    }
    // Back in the queue for the mesh's polls, or ended as cancelled for its reader.
    signals_.signal(dev->meshID);
    jobChanged(id);
    // "by" sets this entry apart from a release after a lost answer, which logs "queued" instead.
    log_.write("job_released", Json{{"job", id}, {"mesh", dev->meshID}, {"device", dev->id}, {"by", "agent"}});
    answerJSON(res, Json::object());
}

}  // namespace korvane::relay
