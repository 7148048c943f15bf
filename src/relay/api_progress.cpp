// Live progress and cancel, and what the relay says of itself. A relay that
// lacks these answers 404 to all of them, and peers then keep to the base
// protocol (see docs/protocol.md).
#include <cerrno>
#include <cstdlib>

#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "relay/api.hpp"
#include "relay/request_notes.hpp"

namespace korvane::relay {
namespace {

// One post carries a quarter second of output; a megabyte is far beyond
// what an agent prints in that time.
constexpr size_t kMaxProgressPostBytes = 1u << 20;
// One answer of GET .../progress; the rest comes with the next read.
constexpr size_t kMaxProgressPageBytes = 1u << 20;
constexpr size_t kMaxFeatures = 16;
constexpr size_t kMaxFeatureBytes = 32;

// Posts, cancels, jobChanged and the ticket in getProgress all build their key here. A key spelled
// differently in one place would leave the reader asleep until its deadline.
std::string jobSignal(const std::string& id) { return "job:" + id; }

}  // namespace

const std::vector<std::string>& relayFeatures() {
    static const std::vector<std::string> features{"progress", "cancel", "sessions", "release"};
    return features;
}

// Allows at most 16 names of 1 to 32 bytes, made of a-z, 0-9, '_' and '-'. An empty list passes;
// "Cancel" fails on its capital.
bool plainFeatures(const std::vector<std::string>& features) {
    if (features.size() > kMaxFeatures) return false;
    for (const auto& f : features) {
        if (f.empty() || f.size() > kMaxFeatureBytes) return false;
        for (char c : f)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

void relayAPI::relayInfo(const httplib::Request&, httplib::Response& res) {
    answerJSON(res, toJson(RelayInfo{"korvane-relay", KORVANE_VERSION, relayFeatures()}));
}

void relayAPI::postProgress(const httplib::Request& req, httplib::Response& res, const reader& body) {
    auto dev = jobAgent(req, res, "post progress");
    if (!dev) return;
    std::string id = req.matches[1];
    ProgressPost post;
    if (!readRecordBody(res, body, kMaxProgressPostBytes, post, "progress")) return;
    // An empty post may leave Seq at 0: it stores no output and only asks whether a cancel is
    // wanted.
    if (!post.Chunk.empty() && post.Seq < 1) return answerText(res, 400, "seq must be 1 or more for a chunk");

    auto got = store_.addProgress(id, dev->meshID, dev->id, post, limits_.maxProgressBytes);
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
    // Signalled after the store has the chunk, so a woken reader finds it. An empty post gives
    // readers nothing new and wakes nobody.
    if (!post.Chunk.empty()) signals_.signal(jobSignal(id));
    answerJSON(res, toJson(ProgressPostAnswer{got->cancel}));
}

void relayAPI::getProgress(const httplib::Request& req, httplib::Response& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    std::string id = req.matches[1];
    currentNotes().job = id;
    int64_t after = 0;
    if (req.has_param("after")) {
        const std::string text = req.get_param_value("after");
        char* end = nullptr;
        // strtoll reports overflow through errno and leaves it alone on success, so an old value
        // must be cleared first.
        errno = 0;
        long long v = std::strtoll(text.c_str(), &end, 10);
        // "12x" stops at the x and is refused. Empty text needs its own test, since there the end
        // pointer also rests on the terminating zero.
        if (text.empty() || *end != '\0' || errno != 0 || v < 0) return answerText(res, 400, "after must be a number");
        after = v;
    }

    // Fixed once before the loop, so wakes that bring no chunk cannot stretch the poll.
    auto until = std::chrono::steady_clock::now() + limits_.pollWait;
    // Made before the first read: a ticket made after it could miss a chunk stored in between.
    meshSignals::ticket ticket(signals_, jobSignal(id));
    for (;;) {
        auto page = store_.readProgress(id, dev->meshID, dev->id, after, kMaxProgressPageBytes);
        if (!page) return storeFailed(res, page.error());
        if (!*page) return answerText(res, 404, "job not found");
        const progressRead& p = **page;
        const bool ended = p.status == "done" || p.status == "failed";
        // The wait comes last, so it is reached only when there is nothing to tell. A wake reads
        // the store again with the same `after`; a wait that returns false answers with an empty
        // page, and the client asks again.
        if (!p.chunks.empty() || ended || signals_.stopping() || !ticket.wait(until))
            return answerJSON(res, toJson(ProgressPage{p.status, p.cancelRequested, p.chunks}));
    }
}

void relayAPI::cancelJob(const httplib::Request& req, httplib::Response& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    std::string id = req.matches[1];
    currentNotes().job = id;
    auto outcome = store_.cancelJob(id, dev->meshID, dev->id, Time::now().unixNanos());
    if (!outcome) return storeFailed(res, outcome.error());
    if (*outcome == cancelOutcome::notFound) return answerText(res, 404, "job not found");
    // A finished job is left as it is, so no reader is woken, yet the caller still gets the job
    // below rather than an error.
    if (*outcome != cancelOutcome::finished) signals_.signal(jobSignal(id));
    log_.write("cancel", Json{{"job", id}, {"queued", *outcome == cancelOutcome::cancelled}});
    // Read again so that the answer shows the job as the cancel left it. The job may be gone by
    // now, hence the second 404.
    auto found = store_.findJob(id);
    if (!found) return storeFailed(res, found.error());
    if (!*found) return answerText(res, 404, "job not found");
    answerJSON(res, toJson((*found)->job));
}

// Wakes held polls for changes that come without a chunk, such as a status turning "done".
void relayAPI::jobChanged(const std::string& id) { signals_.signal(jobSignal(id)); }

}  // namespace korvane::relay
