// Extension client-messages: what a job's submitter hands the agent running
// it (a signed decision, sealed for the home PC), read by that agent as it
// arrives. The relay keeps the messages in order and reads none of them.
#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "relay/api/relay_api.hpp"

namespace korvane::relay {
namespace {

// One answer of GET .../messages; the rest comes with the next read.
constexpr size_t kMaxMessagePageBytes = 1u << 20;

// The prefix keeps these keys apart from the mesh ids signalled on the same object, so a message
// to a job does not wake its mesh's polls.
std::string messagesSignal(const std::string& id) { return "messages:" + id; }

}  // namespace

// Checks the sender and the message's own size, then leaves it to the store to find the job and
// apply the limits on its messages. The store's outcome picks the answer.
void relayAPI::postJobMessage(const httpRequest& req, httpResponse& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    std::string id = req.matches[1];
    res.notes.job = id;
    JobMessagePost post;
    if (!readRecordBody(req, res, post, "message")) return;
    if (post.Message.empty()) return answerText(res, 400, "message required");
    if (post.Message.size() > limits_.maxMessageBytes) return answerText(res, 413, "message too long");
    auto got = store_.addJobMessage(id, dev->meshID, dev->id, post.Message,
                                    {limits_.maxMessagesPerJob, limits_.maxMessageBytesPerJob});
    if (!got) return storeFailed(res, got.error());
    switch (got->outcome) {
    case messageOutcome::notFound: return answerText(res, 404, "job not found");
    case messageOutcome::ended: return answerText(res, 409, "job already finished");
    case messageOutcome::full: return answerText(res, 413, "message limit of this job reached");
    case messageOutcome::saved: break;
    }
    // Signalled only once the store has reported the message saved, so a reader woken by it can
    // find the message.
    messagesChanged(id);
    answerJSON(res, toJson(JobMessagePostAnswer{got->seq}));
}

void relayAPI::readJobMessages(const httpRequest& req, httpResponse res, responder done) {
    auto dev = jobAgent(req, res, "read job messages");
    if (!dev) return done(std::move(res));
    std::string id = req.matches[1];
    int64_t after = 0;
    if (!readAfter(req, res, after)) return done(std::move(res));
    // The callback owns copies of the id, device and position, and uses nothing of the request. It
    // returns true once it has written an answer, be it a page or a refusal, and false when there
    // is nothing to tell yet.
    holdRead(messagesSignal(id), std::move(res), std::move(done),
             [this, id, dev = std::move(*dev), after](httpResponse& out, bool lastChance) {
                 auto page = store_.readJobMessages(id, dev.meshID, dev.id, after, kMaxMessagePageBytes);
                 if (!page) {
                     storeFailed(out, page.error());
                 } else if (page->access == messageAccess::notFound) {
                     answerText(out, 404, "job not found");
                 } else if (page->access == messageAccess::notAssigned) {
                     answerText(out, 403, "job was not handed to this device");
                 } else {
                     const bool ended = hasEnded(page->status);
                     // An empty page is sent only if the job has ended or this is the last chance
                     // to answer; while a job runs, the read otherwise goes on waiting.
                     if (page->messages.empty() && !ended && !lastChance) return false;
                     answerJSON(out, toJson(MessagePage{std::move(page->messages), page->status}));
                 }
                 return true;
             });
}

// Builds the key with the same helper as readJobMessages; a key made differently would leave its
// readers asleep until their hold runs out.
void relayAPI::messagesChanged(const std::string& id) { signals_.signal(messagesSignal(id)); }

}  // namespace korvane::relay
