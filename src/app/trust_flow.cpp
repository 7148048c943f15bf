// Trust version 1 inside the workflows: invites, the home PC's admission of
// jobs and introductions, signed answers, and the client's signed jobs and
// checks of what comes back.
#include <algorithm>
#include <thread>

#include "app/state.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "platform/system.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {
namespace {

constexpr size_t kMaxSentNonces = 512;

SubmitResultRequest refusal(const std::string& error) {
    SubmitResultRequest answer;
    answer.Error = error;
    return answer;
}

// What the relay sees of a failed trusted job: that it failed, not why.
constexpr const char* kSealedFailure = "the job failed (the reason is in the sealed answer)";

}  // namespace

void state::addMissingSigningKeys() {
    std::lock_guard lk(mu_);
    bool changed = false;
    for (auto* id : {&cfg_.Provider, &cfg_.Consumer}) {
        if (!*id || !(*id)->SigningKey.empty()) continue;
        auto key = generateSigningKey();
        if (!key) continue;
        auto copy = std::make_shared<Client>(**id);
        copy->SigningKey = *key;
        *id = copy;
        changed = true;
    }
    if (changed && !cfgPath_.empty()) (void)saveLocked();
}

Result<inviteMade> state::createInvite(const std::string& pairingCode) {
    Result<Invite> inv = fail("enrol as provider first");
    {
        std::lock_guard lk(mu_);
        if (!cfg_.Provider) return fail("enrol as provider first");
        std::string code = firstNonEmpty({pairingCode, cfg_.Trust.PairingCode});
        inv = makeInvite(cfg_.Trust, *cfg_.Provider, code, clock());
        if (!inv) return std::unexpected(inv.error());
        if (!pairingCode.empty()) cfg_.Trust.PairingCode = std::string(clientsPairingCode(pairingCode));
        if (auto saved = saveLocked(); !saved) return failWrap("invite: %w", saved.error());
    }
    logf("invite made for a client; it can be used once until " + Time::fromUnix(inv->Expires).rfc3339());
    notifyChange();
    return inviteMade{inv->Encode(), safetyCode(inv->HomeKey), inv->Expires};
}

Status state::removeTrustedClient(const std::string& key) {
    std::string name;
    {
        std::lock_guard lk(mu_);
        auto it = std::ranges::find(cfg_.Trust.Clients, key, &trustedClient::Key);
        if (it == cfg_.Trust.Clients.end()) return fail(Error("no trusted client has this key", errorKind::notFound));
        name = it->Name;
        korvane::removeTrustedClient(cfg_.Trust, key);
        if (auto saved = saveLocked(); !saved) return saved;
    }
    logf("trusted client " + quote(name) + " removed; its jobs are refused from now on");
    notifyChange();
    return {};
}

Status state::requireTrustedClients(bool on) {
    {
        std::lock_guard lk(mu_);
        cfg_.Trust.RequireTrusted = on;
        cfg_.Trust.Unread.clear();  // the user has decided
        if (auto saved = saveLocked(); !saved) return saved;
    }
    logf(on ? "only jobs of trusted clients run from now on" : "jobs of unverified clients run until the first invite is used");
    notifyChange();
    return {};
}

bool state::homeKeyChangedSeen() {
    std::lock_guard lk(mu_);
    return homeKeyChanged_;
}

bool state::admitJob(const std::shared_ptr<const Client>& provider, Job& job, std::optional<admittedJob>& signer,
                     std::chrono::steady_clock::time_point pickedUp) {
    const bool signedText = job.Encrypted && isSignedText(job.Prompt);
    if (signedText) {
        if (auto m = decodeSigned(job.Prompt); m && m->kind == "intro") {
            welcomeClient(provider, job, pickedUp);
            return false;
        }
    }
    std::string why;
    // A client that is not (or no longer) trusted: the refusal goes to it
    // signed, for its own job, so that it reads as the home PC's.
    std::optional<admittedJob> untrusted;
    {
        std::lock_guard lk(mu_);
        if (signedText) {
            auto admitted = admitSignedJob(cfg_.Trust, job.Prompt, clock());
            if (admitted) {
                signer = std::move(*admitted);
            } else {
                why = admitted.error().message();
                if (auto own = openSelfSignedJob(job.Prompt);
                    own && std::ranges::find(cfg_.Trust.Clients, own->ClientKey, &trustedClient::Key) ==
                               cfg_.Trust.Clients.end())
                    untrusted = admittedJob{std::move(*own), ""};
            }
        } else if (requiresTrust(cfg_.Trust)) {
            why = job.Encrypted ? "not signed" : "not sealed and not signed";
        }
    }
    // Kept on disk before the job runs, outside the state's lock: a job whose
    // nonce is not saved would run again when the relay replays it after a restart.
    if (signer) {
        if (auto kept = nonces_->record(signer->content.Nonce, signer->content.Time, clock()); !kept) {
            if (kept.error().kind() != errorKind::conflict) {
                const std::string text = "the home PC could not keep the job's nonce: nothing runs (" +
                                         kept.error().message() + ")";
                logf("job " + job.ID + " refused: " + text);
                deliverSigned(provider, job, *signer, refusal(text), pickedUp);
                return false;
            }
            why = kept.error().message();
        }
    }
    if (!why.empty()) {
        logf("job " + job.ID + " refused: " + notSignedByTrusted + " (" + why + "); nothing runs");
        if (untrusted) deliverSigned(provider, job, *untrusted, refusal(notSignedByTrusted), pickedUp);
        else deliver(provider, job, refusal(notSignedByTrusted), pickedUp);
        return false;
    }
    if (signer) {
        // What runs is what the client signed, whatever the relay's fields say.
        job.Prompt = signer->content.Prompt;
        job.Cwd = signer->content.Cwd;
        job.Backend = signer->content.Agent;
        job.Session = signer->content.Session;
        job.FromPublicKey = signer->content.ReplyKey;
    }
    return true;
}

void state::welcomeClient(const std::shared_ptr<const Client>& provider, const Job& job,
                          std::chrono::steady_clock::time_point pickedUp) {
    Result<trustedClient> added = fail("no introduction");
    {
        std::lock_guard lk(mu_);
        const size_t open = cfg_.Trust.Invites.size();
        added = acceptIntroduction(cfg_.Trust, job.Prompt, clock());
        // Only an invite used or dropped as expired changes the configuration:
        // an introduction that names no open invite (anyone on the mesh can
        // send them by the hundred) is refused without a write.
        if (cfg_.Trust.Invites.size() != open) (void)saveLocked();
    }
    if (!added) {
        logf("introduction " + job.ID + " refused: " + added.error().message());
        deliver(provider, job, refusal("introduction refused: " + added.error().message()), pickedUp);
        return;
    }
    logf("trusted client " + quote(added->Name) + " added (key " + safetyCode(added->Key) + ")");
    notifyChange();
    auto m = decodeSigned(job.Prompt);
    signedIntro intro;
    if (!m || !decodeContent(m->content, intro)) return;  // cannot happen: accepted above
    admittedJob who{signedJob{}, added->Name};
    who.content.Nonce = intro.Nonce;
    who.content.ReplyKey = added->SealKey;
    SubmitResultRequest answer;
    answer.Output = "welcome";
    deliverSigned(provider, job, who, answer, pickedUp);
}

void state::deliverSigned(const std::shared_ptr<const Client>& provider, const Job& job, const admittedJob& signer,
                          SubmitResultRequest answer, std::chrono::steady_clock::time_point pickedUp) {
    signedAnswer content{signer.content.Nonce, answer.Output, answer.Error, answer.Session};
    auto sealed = sealAnswer(*provider, signer.content.ReplyKey, content);
    if (!sealed) {
        logf("job " + job.ID + ": cannot seal the answer: " + sealed.error().message());
        deliver(provider, job, refusal("the home PC could not seal its answer"), pickedUp);
        return;
    }
    answer.Output = std::move(*sealed);
    answer.Encrypted = true;
    if (!answer.Error.empty()) answer.Error = kSealedFailure;
    answer.Session.clear();
    // Sealed already, for the key the client signed; never for one the relay names.
    Job bare = job;
    bare.FromPublicKey.clear();
    deliver(provider, bare, answer, pickedUp);
}

Result<enrollResult> state::enrollWithInvite(const enrollRequest& req) {
    auto inv = DecodeInvite(req.Pairing);
    if (!inv) return failWrap("enrol failed: %w", inv.error());
    if (inv->Expires <= clock()) return fail("enrol failed: the invite has expired");

    enrollRequest asClient = req;
    asClient.Role = "consumer";
    asClient.Pairing = inv->Bundle.Encode();
    auto enrolled = enroll(asClient);
    if (!enrolled) return enrolled;

    std::shared_ptr<const Client> consumer;
    {
        std::lock_guard lk(mu_);
        consumer = cfg_.Consumer;
        cfg_.Trust.HomeKey = inv->HomeKey;
        cfg_.Trust.HomeSealKey = inv->HomeSealKey;
        cfg_.Trust.HomeDeviceID = inv->HomeDeviceID;
        cfg_.Trust.HomeIntroduced = false;
        homeKeyChanged_ = false;
        if (auto saved = saveLocked(); !saved) return fail(saved.error());
    }
    logf("home PC pinned from the invite (code " + safetyCode(inv->HomeKey) + ")");

    const std::string name = firstNonEmpty({req.Name, platform::hostname()});
    std::string nonce;
    auto sealed = sealIntroduction(*consumer, *inv, name, clock(), nonce);
    if (!sealed) return failWrap("introduction: %w", sealed.error());
    auto sent = consumer->SubmitSealedJob(*sealed, inv->HomeDeviceID);
    if (!sent) return failWrap("introduction: %w", sent.error());
    const std::string id = sent->ID;

    const auto until = std::chrono::steady_clock::now() + introductionWait;
    while (std::chrono::steady_clock::now() < until) {
        auto got = consumer->GetJob(id);
        if (got && hasEnded(got->Status)) {
            auto welcome = openAnswer(inv->HomeKey, got->Output, nonce);
            if (!welcome) {
                const std::string why = firstNonEmpty({got->Error, answerNotSigned});
                logf("the home PC did not accept this client: " + why);
                return fail("enrol failed: the home PC did not accept this client: " + why);
            }
            {
                std::lock_guard lk(mu_);
                cfg_.Trust.HomeIntroduced = true;
                (void)saveLocked();
            }
            logf("the home PC confirmed this client");
            notifyChange();
            return enrolled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    logf("introduction sent; the home PC confirms it when it next runs");
    notifyChange();
    return enrolled;
}

std::string state::noteHomeKey(const std::shared_ptr<const Client>& consumer) {
    homePin pin;
    {
        std::lock_guard lk(mu_);
        pin = {cfg_.Trust.HomeDeviceID, cfg_.Trust.HomeSealKey};
    }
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
    if (changed) logf(std::string(homeKeyChanged) + ": the relay lists another key for the home PC; the pinned one is used");
    if (changed != wasChanged) notifyChange();
    return home ? home->DeviceID : pin.deviceID;
}

Result<Job> state::submitSigned(const std::shared_ptr<const Client>& consumer, const std::string& prompt,
                                const followUp& ask) {
    std::string homeSeal;
    {
        std::lock_guard lk(mu_);
        homeSeal = cfg_.Trust.HomeSealKey;
    }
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
    content.Approvals = relayCarriesApprovals(consumerRelayFeatures(consumer));
    auto sealed = sealJobFor(*consumer, homeSeal, std::move(content), clock(), nonce);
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

Result<std::string> state::signCancel(const Client& consumer, const std::string& id, bool relayCarriesIt) {
    std::string homeSeal, nonce;
    {
        std::lock_guard lk(mu_);
        homeSeal = cfg_.Trust.HomeSealKey;
        if (auto it = sentNonces_.find(id); it != sentNonces_.end()) nonce = it->second;
    }
    if (homeSeal.empty()) return std::string();
    if (nonce.empty()) {
        logf("job " + id + " was sent before this start: its cancel cannot be signed, so the home PC stops it only "
             "while it is queued");
        return std::string();
    }
    if (!relayCarriesIt)
        logf("this relay does not hand a signed cancel on: the home PC stops job " + id + " only while it is queued");
    return sealCancel(consumer, homeSeal, nonce);
}

void state::checkAnswer(Job& job) {
    std::string homeKey, nonce;
    {
        std::lock_guard lk(mu_);
        homeKey = cfg_.Trust.HomeKey;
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

void state::labelRelayEnd(Job& job) {
    bool ours;
    {
        std::lock_guard lk(mu_);
        ours = std::ranges::count(cancelledByUs_, job.ID) > 0;
    }
    // This client's own cancel, confirmed, is its own word.
    if (ours && job.Error == cancelledByClient) return;
    job.Error = relayReports + firstNonEmpty({job.Error, "job failed"});
}

void state::checkProgress(const std::string& id, ProgressPage& page, std::map<int64_t, chunkNews>& news) {
    std::string homeKey, nonce;
    {
        std::lock_guard lk(mu_);
        homeKey = cfg_.Trust.HomeKey;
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
        if (!conversation) conversation = conversations_->conversationOf(id);
        openApproval open;
        open.jobID = id;
        open.conversation = *conversation;
        open.request = {a.Request, a.Kind,   a.Tool,     a.Command, a.Folder,
                        a.File,    a.Diff,   a.Reason,   a.Question, a.Options};
        open.expires = a.Expires;
        news[c.Seq].opened = std::move(open);
    }
}

}  // namespace korvane
