// Live progress and cancel, and what the relay says of itself. A relay that
// lacks these answers 404 to all of them, and peers then keep to the base
// protocol (see docs/protocol.md).
#include <cerrno>
#include <cstdlib>

#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "relay/api/relay_api.hpp"

namespace korvane::relay {
namespace {

// One answer of GET .../progress; the rest comes with the next read.
constexpr size_t kMaxProgressPageBytes = 1u << 20;
// Both bounds are inclusive: 16 features of 32 bytes each pass, while a 17th feature or a 33rd
// byte refuses the whole list.
constexpr size_t kMaxFeatures = 16;
constexpr size_t kMaxFeatureBytes = 32;
// A signed cancel sealed for the home PC is a few hundred bytes.
constexpr size_t kMaxCancelProofBytes = 8 * 1024;

// The prefix keeps job keys apart from the bare mesh ids that polls wait on in the same signals
// object. Waiters and signallers must both build the key here, or a wake-up reaches nobody.
std::string jobSignal(const std::string& id) { return "job:" + id; }

}  // namespace

const std::vector<std::string>& relayFeatures() {
    static const std::vector<std::string> features{"progress",   "cancel",         "sessions",
                                                   "release",    "presence",       "signed-cancel",
                                                   "agent-code", "addressed-jobs", "client-messages"};
    return features;
}

// An empty list passes, and so do duplicates; "signed-cancel" is accepted, "Signed" fails on its
// capital letter.
bool plainFeatures(const std::vector<std::string>& features) {
    if (features.size() > kMaxFeatures) return false;
    for (const auto& f : features) {
        if (f.empty() || f.size() > kMaxFeatureBytes) return false;
        for (char c : f)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

void relayAPI::relayInfo(const httpRequest&, httpResponse& res) {
    // A copy, because the list behind the reference is shared by the whole process and must not
    // gain an entry here.
    std::vector<std::string> features = relayFeatures();
    // A home PC offers a browser the invite link only where it opens.
    if (servesWebClient_) features.push_back("web-client");
    answerJSON(res, toJson(RelayInfo{"korvane-relay", KORVANE_VERSION, std::move(features)}));
}

void relayAPI::postProgress(const httpRequest& req, httpResponse& res) {
    auto dev = jobAgent(req, res, "post progress");
    if (!dev) return;
    std::string id = req.matches[1];
    ProgressPost post;
    if (!readRecordBody(req, res, post, "progress")) return;
    // A post without a chunk needs no seq, so an agent with no output can still ask about a
    // cancel. Numbering from 1 leaves 0 as the `after` of a reader that has seen nothing.
    if (!post.Chunk.empty() && post.Seq < 1) return answerText(res, 400, "seq must be 1 or more for a chunk");

    auto got = store_.addProgress(id, dev->meshID, dev->id, post, limits_.maxProgressBytes, Time::now().unixNanos());
    if (!got) return storeFailed(res, got.error());
    switch (got->outcome) {
    case progressOutcome::notFound: return answerText(res, 404, "job not found");
    case progressOutcome::notAssigned: return answerText(res, 403, "job was not handed to this device");
    case progressOutcome::notRunning: return answerText(res, 409, "job already finished");
    case progressOutcome::full:
        // The agent stops sending chunks and goes on asking with empty posts.
        return answerText(res, 413, "progress limit of this job reached");
    case progressOutcome::saved: break;
    }
    // Signalled only once the store has the chunk, so a woken read finds it. An empty post gives
    // readers nothing to fetch and wakes none.
    if (!post.Chunk.empty()) signals_.signal(jobSignal(id));
    answerJSON(res, toJson(ProgressPostAnswer{got->cancel, got->cancelProof}));
}

bool relayAPI::readAfter(const httpRequest& req, httpResponse& res, int64_t& after) {
    after = 0;
    if (!req.hasParam("after")) return true;
    const std::string text = req.param("after");
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // Each test catches its own case: "" leaves `end` on the terminator and would pass as 0, "12x"
    // stops at the x, a number beyond 64 bits sets errno, and "-1" parses but is negative.
    if (text.empty() || *end != '\0' || errno != 0 || v < 0) {
        answerText(res, 400, "after must be a number");
        return false;
    }
    after = v;
    return true;
}

void relayAPI::holdRead(const std::string& key, httpResponse res, responder done, heldLook look) {
    // Each look runs on a worker; between looks the read holds only a timer.
    struct held {
        std::chrono::steady_clock::time_point until;
        std::unique_ptr<meshSignals::ticket> ticket;
        httpResponse res;
        responder done;
        heldLook look;
    };
    // Taken before the first look: a chunk saved between that look and the wait would otherwise go
    // unnoticed until the hold ends.
    auto ticket = std::make_unique<meshSignals::ticket>(signals_, key);
    // Shared, because std::function needs a copyable closure and this state holds a unique_ptr.
    // The deadline is fixed once: with a pollWait of 20 seconds, a signal at 15 that yields no
    // answer leaves 5 more, not another 20.
    auto h = std::make_shared<held>(held{std::chrono::steady_clock::now() + limits_.pollWait, std::move(ticket),
                                         std::move(res), std::move(done), std::move(look)});
    // The function holds itself only weakly, since a strong reference would be a cycle that never
    // frees the read. Whoever is about to run it holds the strong one: this call at first, then
    // the pending wait's callback.
    auto step = std::make_shared<std::function<void(bool)>>();
    *step = [this, h, weak = std::weak_ptr(step)](bool lastChance) {
        // During a shutdown each look counts as the last, so no new wait begins.
        if (!h->look(h->res, lastChance || signals_.stopping())) {
            h->ticket->asyncWait(h->until, [this, step = weak.lock()](bool signalled) {
                // A hold that ran out still gets one more look, with lastChance set, so the reader
                // is answered with the job's current state.
                onWorkers([step, signalled] { (*step)(!signalled); });
            });
            return;
        }
        // The response is moved out here, so no look may follow.
        h->done(std::move(h->res));
    };
    (*step)(false);
}

void relayAPI::getProgress(const httpRequest& req, httpResponse res, responder done) {
    auto dev = authenticate(req, res);
    if (!dev) return done(std::move(res));
    std::string id = req.matches[1];
    res.notes.job = id;
    int64_t after = 0;
    if (!readAfter(req, res, after)) return done(std::move(res));
    // Later looks run after serve has returned and its request is gone, so the closure owns the
    // id, the device and `after`.
    holdRead(jobSignal(id), std::move(res), std::move(done),
             [this, id, dev = std::move(*dev), after](httpResponse& out, bool lastChance) {
                 auto page = store_.readProgress(id, dev.meshID, dev.id, after, kMaxProgressPageBytes);
                 if (!page) {
                     storeFailed(out, page.error());
                 } else if (!*page) {
                     answerText(out, 404, "job not found");
                 } else {
                     const progressRead& p = **page;
                     const bool ended = hasEnded(p.status);
                     // An ended job answers even without chunks, as the reader needs its final
                     // status. A cancel request alone does not end the hold; the flag travels with
                     // the next page sent.
                     if (p.chunks.empty() && !ended && !lastChance) return false;
                     answerJSON(out, toJson(ProgressPage{p.status, p.cancelRequested, p.chunks}));
                 }
                 return true;
             });
}

void relayAPI::cancelJob(const httpRequest& req, httpResponse& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    std::string id = req.matches[1];
    res.notes.job = id;
    CancelRequest cancel;
    // An empty body is a valid cancel without a proof; `cancel` then keeps its defaults.
    if (!req.body.empty() && !readRecordBody(req, res, cancel, "cancel")) return;
    if (cancel.Proof.size() > kMaxCancelProofBytes) return answerText(res, 400, "cancel proof too long");
    auto outcome = store_.cancelJob(id, dev->meshID, dev->id, cancel.Proof, Time::now().unixNanos());
    if (!outcome) return storeFailed(res, outcome.error());
    if (*outcome == cancelOutcome::notFound) return answerText(res, 404, "job not found");
    // A job that had already finished is unchanged, so its readers are not woken; the caller still
    // gets the job with a 200.
    if (*outcome != cancelOutcome::finished) signals_.signal(jobSignal(id));
    log_.write("cancel", Json{{"job", id}, {"queued", *outcome == cancelOutcome::cancelled}});
    // Read again after the cancel, so the answer shows the status the store now holds.
    auto found = store_.findJob(id);
    if (!found) return storeFailed(res, found.error());
    if (!*found) return answerText(res, 404, "job not found");
    answerJSON(res, toJson((*found)->job));
}

// Call this after the store has the change, since a woken reader looks at once.
void relayAPI::jobChanged(const std::string& id) {
    signals_.signal(jobSignal(id));
    messagesChanged(id);
}

}  // namespace korvane::relay
