// Trust version 1 on the client: its jobs signed and sealed for the pinned
// home PC, and the checks of what comes back (answers, progress, the key the
// relay lists for the home PC).
#include <algorithm>

#include "app/client/home_device.hpp"
#include "app/client/requests.hpp"
#include "app/trust/rules.hpp"
#include "base/strings.hpp"
#include "protocol/crypto.hpp"

namespace korvane {
namespace {

constexpr size_t kMaxSentNonces = 512;

}  // namespace

bool clientRequests::homeKeyChangedSeen() {
    std::lock_guard lk(mu_);
    return homeKeyChanged_;
}

void clientRequests::forgetHomeKeyChange() {
    std::lock_guard lk(mu_);
    homeKeyChanged_ = false;
}

std::string clientRequests::noteHomeKey(const clientPtr& consumer) {
    const homePin pin = parts_.config.read([](const appConfig& c) {
        return homePin{c.Trust.HomeDeviceID, c.Trust.HomeSealKey};
    });
    auto devices = consumer->Devices();
    if (!devices) return pin.deviceID;
    const DeviceInfo* home = findHome(*devices, pin);
    // A relay that lists its own key shows it for the pinned device, or (for
    // an invite without the device id) for agents none of which is the pinned key.
    const DeviceInfo* shown = home;
    if (!shown && pin.deviceID.empty())
        if (auto a = std::ranges::find(*devices, std::string("agent"), &DeviceInfo::Role); a != devices->end())
            shown = &*a;
    const bool changed = shown && !shown->PublicKey.empty() && shown->PublicKey != pin.sealKey;
    bool wasChanged;
    {
        std::lock_guard lk(mu_);
        wasChanged = homeKeyChanged_;
        homeKeyChanged_ = changed;
    }
    if (changed)
        logf(std::string(homeKeyChanged) + ": the relay lists another key for the home PC; the pinned one is used");
    if (changed != wasChanged) parts_.changed();
    return home ? home->DeviceID : pin.deviceID;
}

Result<Job> clientRequests::submitSigned(const clientPtr& consumer, const std::string& prompt, const followUp& ask) {
    const std::string homeSeal = parts_.config.read([](const appConfig& c) { return c.Trust.HomeSealKey; });
    // Addressed to the pinned device: no other agent of the mesh is handed it.
    const std::string to = noteHomeKey(consumer);
    std::string nonce;
    signedJob content;
    content.Prompt = prompt;
    content.Cwd = ask.folder;
    content.Agent = ask.agent;
    content.Session = ask.session;
    content.Mode = ask.mode;
    // Asked only when a decision can come back: the relay carries both the
    // requests (progress) and the decisions (client-messages).
    content.Approvals = relayCarriesApprovals(relayFeatures(consumer));
    auto sealed = sealJobFor(*consumer, homeSeal, std::move(content), parts_.clock(), nonce);
    if (!sealed) return std::unexpected(sealed.error());
    auto sent = consumer->SubmitSealedJob(*sealed, to);
    if (!sent) return fail(sent.error());
    Job job = std::move(*sent);
    job.Prompt = prompt;
    job.Cwd = ask.folder;
    job.Backend = ask.agent;
    job.Session = ask.session;
    std::lock_guard lk(mu_);
    sentNonces_[job.ID] = nonce;
    sentOrder_.push_back(job.ID);
    if (sentOrder_.size() > kMaxSentNonces) {
        sentNonces_.erase(sentOrder_.front());
        sentOrder_.erase(sentOrder_.begin());
    }
    return job;
}

Result<std::string> clientRequests::signCancel(const Client& consumer, const std::string& id, bool relayCarriesIt) {
    const std::string homeSeal = parts_.config.read([](const appConfig& c) { return c.Trust.HomeSealKey; });
    std::string nonce;
    {
        std::lock_guard lk(mu_);
        if (auto it = sentNonces_.find(id); it != sentNonces_.end()) nonce = it->second;
    }
    if (homeSeal.empty()) return std::string();
    if (nonce.empty()) {
        logf("job " + id +
             " was sent before this start: its cancel cannot be signed, so the home PC stops it only "
             "while it is queued");
        return std::string();
    }
    if (!relayCarriesIt)
        logf("this relay does not hand a signed cancel on: the home PC stops job " + id + " only while it is queued");
    return sealCancel(consumer, homeSeal, nonce);
}

void clientRequests::checkAnswer(Job& job) {
    const std::string homeKey = parts_.config.read([](const appConfig& c) { return c.Trust.HomeKey; });
    std::string nonce;
    {
        std::lock_guard lk(mu_);
        if (auto it = sentNonces_.find(job.ID); it != sentNonces_.end()) nonce = it->second;
    }
    if (homeKey.empty()) {
        // Only the relay's own mark tells its end of a job from the home PC's answer.
        if (job.Status == jobStatus::failed && job.EndedBy == endedByRelay) labelRelayEnd(job);
        return;
    }
    if (job.Output.empty()) {
        // The relay's own end of a job (never answered, cancelled while
        // queued) carries no answer, and nor does what another device
        // answered: neither is the home PC's word. A done job without one is
        // no answer.
        if (job.Status == jobStatus::done) {
            logf("job " + job.ID + ": " + answerNotSigned + " (no answer)");
            job.Status = jobStatus::failed;
            job.Error = answerNotSigned;
        } else if (job.Status == jobStatus::failed) {
            labelRelayEnd(job);
        }
        return;
    }
    auto a = job.Encrypted ? openAnswer(homeKey, job.Output, nonce) : Result<signedAnswer>(fail("not sealed"));
    if (!a) {
        logf("job " + job.ID + ": " + answerNotSigned + " (" + a.error().message() + "); not shown");
        job.Output.clear();
        job.Status = jobStatus::failed;
        job.Error = answerNotSigned;
        job.AnswerSession.clear();
        return;
    }
    bool ours;
    {
        std::lock_guard lk(mu_);
        ours = std::ranges::count(cancelledByUs_, job.ID) > 0;
    }
    if (a->Error == cancelledByClient && !ours) {
        logf("job " + job.ID + ": stopped by a cancel this client did not send");
        a->Error = stoppedByRelay;
    }
    job.Output = a->Output;
    job.Error = a->Error;
    job.AnswerSession = a->Session;
    if (job.Status == jobStatus::done && !a->Error.empty()) job.Status = jobStatus::failed;
}

void clientRequests::labelRelayEnd(Job& job) {
    bool ours;
    {
        std::lock_guard lk(mu_);
        ours = std::ranges::count(cancelledByUs_, job.ID) > 0;
    }
    // This client's own cancel, confirmed, is its own word.
    if (ours && job.Error == cancelledByClient) return;
    job.Error = relayReports + firstNonEmpty({job.Error, "job failed"});
}

void clientRequests::checkProgress(const std::string& id, ProgressPage& page, std::map<int64_t, chunkNews>& news) {
    const std::string homeKey = parts_.config.read([](const appConfig& c) { return c.Trust.HomeKey; });
    std::string nonce;
    {
        std::lock_guard lk(mu_);
        if (auto it = sentNonces_.find(id); it != sentNonces_.end()) nonce = it->second;
    }
    if (homeKey.empty()) return;
    // The conversation a request belongs to, looked up once a page.
    std::optional<std::string> conversation;
    for (auto& c : page.Chunks) {
        auto opened = openProgressChunk(homeKey, c.Chunk, nonce);
        if (!opened) {
            // A request of a job sent before this start: its decision could not be signed for it.
            auto m = decodeSigned(c.Chunk);
            const bool request = m && (m->kind == "approval" || m->kind == "withdrawn");
            c.Chunk = !request ? "[progress not signed by the home PC]\n"
                      : m->kind == "approval"
                          ? "[the agent asks for a decision this PC cannot send: the job was sent before korvane "
                            "started again]\n"
                          : "";
            continue;
        }
        if (auto* text = std::get_if<signedProgress>(&*opened)) {
            c.Chunk = std::move(text->Text);
            continue;
        }
        c.Chunk.clear();
        if (auto* w = std::get_if<signedWithdrawn>(&*opened)) {
            news[c.Seq].withdrawn = w->Request;
            continue;
        }
        auto& a = std::get<signedApproval>(*opened);
        if (!conversation) conversation = parts_.conversations.conversationOf(id);
        openApproval open;
        open.jobID = id;
        open.conversation = *conversation;
        open.request = {a.Request, a.Kind, a.Tool,   a.Command,  a.Folder,
                        a.File,    a.Diff, a.Reason, a.Question, a.Options};
        open.expires = a.Expires;
        news[c.Seq].opened = std::move(open);
    }
}

}  // namespace korvane
