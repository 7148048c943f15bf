// Trust version 1 on the home PC: the admission of polled jobs and
// introductions, and the signed answers to trusted clients.
#include <algorithm>

#include "app/home/provider.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {
namespace {

SubmitResultRequest refusal(const std::string& error) {
    SubmitResultRequest answer;
    answer.Error = error;
    return answer;
}

// What the relay sees of a failed trusted job: that it failed, not why.
constexpr const char* kSealedFailure = "the job failed (the reason is in the sealed answer)";

}  // namespace

bool homeProvider::admitJob(const clientPtr& provider, Job& job, std::optional<admittedJob>& signer,
                            pickUpTime pickedUp) {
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
    const int64_t now = parts_.clock();
    parts_.config.read([&](const appConfig& cfg) {
        if (signedText) {
            auto admitted = admitSignedJob(cfg.Trust, job.Prompt, now);
            if (admitted) {
                signer = std::move(*admitted);
            } else {
                why = admitted.error().message();
                if (auto own = openSelfSignedJob(job.Prompt);
                    own && std::ranges::find(cfg.Trust.Clients, own->ClientKey, &trustedClient::Key) ==
                               cfg.Trust.Clients.end())
                    untrusted = admittedJob{std::move(*own), ""};
            }
        } else if (requiresTrust(cfg.Trust)) {
            why = job.Encrypted ? "not signed" : "not sealed and not signed";
        }
    });
    // Kept on disk before the job runs, outside the configuration's lock: a job whose
    // nonce is not saved would run again when the relay replays it after a restart.
    if (signer) {
        if (auto kept = nonces_->record(signer->content.Nonce, signer->content.Time, parts_.clock()); !kept) {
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

void homeProvider::welcomeClient(const clientPtr& provider, const Job& job, pickUpTime pickedUp) {
    Result<trustedClient> added = fail("no introduction");
    const int64_t now = parts_.clock();
    (void)parts_.config.changeIf([&](appConfig& cfg) {
        const size_t open = cfg.Trust.Invites.size();
        added = acceptIntroduction(cfg.Trust, job.Prompt, now);
        // Only an invite used or dropped as expired changes the configuration:
        // an introduction that names no open invite (anyone on the mesh can
        // send them by the hundred) is refused without a write.
        return cfg.Trust.Invites.size() != open;
    });
    if (!added) {
        logf("introduction " + job.ID + " refused: " + added.error().message());
        deliver(provider, job, refusal("introduction refused: " + added.error().message()), pickedUp);
        return;
    }
    logf("trusted client " + quote(added->Name) + " added (key " + safetyCode(added->Key) + ")");
    parts_.changed();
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

void homeProvider::deliverSigned(const clientPtr& provider, const Job& job, const admittedJob& signer,
                                 SubmitResultRequest answer, pickUpTime pickedUp) {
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

}  // namespace korvane
