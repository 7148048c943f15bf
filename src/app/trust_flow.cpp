// Trust version 1 as the user works it: invites and trusted clients on the
// home PC, the enrolment with an invite on the client.
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "platform/system.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {
namespace {

// The web client's address on the relay with the invite in the fragment,
// which the browser never sends to the relay.
void offerLink(const Client& provider, const Invite& inv, inviteMade& made) {
    // The desktop asks for an invite on its window thread: a relay that
    // hangs costs the link, not the window.
    auto info = provider.RelayFeatures(Context::withTimeout(std::chrono::seconds(5)));
    if (!info) {
        made.noLink = "no link for a browser: the relay could not be asked whether it serves the web client (" +
                      info.error().message() + ")";
        return;
    }
    // The call can succeed and still yield no feature document, so the inner value is tested
    // before its list is read.
    if (!*info || std::ranges::count((*info)->Features, "web-client") == 0) {
        made.noLink = "no link for a browser: this relay does not serve the web client";
        return;
    }
    std::string server = inv.Bundle.Server;
    while (server.ends_with('/')) server.pop_back();
    made.link = server + "/app/#invite=" + made.text;
    // The link alone still enrols a phone by hand when no code can be drawn.
    if (auto qr = qrEncode(made.link)) made.qr = std::move(*qr);
}

}  // namespace

// Existing keys are left alone. When key generation fails for one identity the other is still
// tried, and a later call tries again.
void state::addMissingSigningKeys() {
    // A configuration without a path reports no change, even when a key was added.
    const bool kept = !config_.path().empty();
    (void)config_.changeIf([kept](appConfig& cfg) {
        bool changed = false;
        for (auto* id : {&cfg.Provider, &cfg.Consumer}) {
            if (!*id || !(*id)->SigningKey.empty()) continue;
            auto key = generateSigningKey();
            if (!key) continue;
            // The shared client may still be in use elsewhere, so the key goes into a copy and the
            // pointer is swapped.
            auto copy = std::make_shared<Client>(**id);
            copy->SigningKey = *key;
            *id = copy;
            changed = true;
        }
        return changed && kept;
    });
}

Result<inviteMade> state::createInvite(const std::string& pairingCode) {
    Result<Invite> inv = fail("enrol as provider first");
    std::shared_ptr<const Client> provider;
    const int64_t now = tuning_.clock();
    auto saved = config_.changeIf([&](appConfig& cfg) {
        if (!cfg.Provider) return false;
        provider = cfg.Provider;
        // A code passed in wins over the stored one, and is stored only once makeInvite has
        // succeeded.
        std::string code = firstNonEmpty({pairingCode, cfg.Trust.PairingCode});
        inv = makeInvite(cfg.Trust, *cfg.Provider, code, now);
        if (!inv) return false;
        if (!pairingCode.empty()) cfg.Trust.PairingCode = std::string(clientsPairingCode(pairingCode));
        return true;
    });
    // Tested before the save result, since a callback that returned false has its reason in inv.
    if (!inv) return std::unexpected(inv.error());
    // An invite whose hash was not saved is not handed out: the home PC could not recognise it
    // after a restart.
    if (!saved) return failWrap("invite: %w", saved.error());
    logf("invite made for a client; it can be used once until " + Time::fromUnix(inv->Expires).rfc3339());
    notifyChange();
    inviteMade made{inv->Encode(), safetyCode(inv->HomeKey), inv->Expires, {}, {}, {}};
    // Runs after the change is saved and outside the callback, as it may wait on the relay; a
    // failure there only costs the link.
    offerLink(*provider, *inv, made);
    // The details window shows no line of its own for it: the log says why.
    if (!made.noLink.empty()) logf(made.noLink);
    return made;
}

Status state::removeTrustedClient(const std::string& key) {
    std::optional<std::string> name;
    auto saved = config_.changeIf([&](appConfig& cfg) {
        auto it = std::ranges::find(cfg.Trust.Clients, key, &trustedClient::Key);
        if (it == cfg.Trust.Clients.end()) return false;
        // Copied before the removal ends the iterator's validity; a set name also tells a found
        // client from an unknown key below.
        name = it->Name;
        korvane::removeTrustedClient(cfg.Trust, key);
        return true;
    });
    if (!name) return fail(Error("no trusted client has this key", errorKind::notFound));
    if (!saved) return saved;
    logf("trusted client " + quote(*name) + " removed; its jobs are refused from now on");
    notifyChange();
    return {};
}

Status state::requireTrustedClients(bool on) {
    auto saved = config_.change([on](appConfig& cfg) {
        cfg.Trust.RequireTrusted = on;
        cfg.Trust.Unread.clear();  // the user has decided
    });
    if (!saved) return saved;
    logf(on ? "only jobs of trusted clients run from now on"
            : "jobs of unverified clients run until the first invite is used");
    notifyChange();
    return {};
}

bool state::homeKeyChangedSeen() { return client_->homeKeyChangedSeen(); }

// Enrols with the relay, pins the invite's home PC, then introduces this client to it and waits
// for a signed welcome. A failure after the pin leaves enrolment and pin in place.
Result<enrollResult> state::enrollWithInvite(const enrollRequest& req) {
    auto inv = DecodeInvite(req.Pairing);
    if (!inv) return failWrap("enrol failed: %w", inv.error());
    // An invite is dead at its expiry second: Expires 1000 is refused at clock 1000 and taken at
    // 999.
    if (inv->Expires <= tuning_.clock()) return fail("enrol failed: the invite has expired");

    enrollRequest asClient = req;
    asClient.Role = "consumer";
    asClient.Pairing = inv->Bundle.Encode();
    auto enrolled = enroll(asClient);
    if (!enrolled) return enrolled;

    std::shared_ptr<const Client> consumer;
    // An earlier key change concerned the old pin.
    client_->forgetHomeKeyChange();
    auto saved = config_.change([&](appConfig& cfg) {
        consumer = cfg.Consumer;
        cfg.Trust.HomeKey = inv->HomeKey;
        cfg.Trust.HomeSealKey = inv->HomeSealKey;
        cfg.Trust.HomeDeviceID = inv->HomeDeviceID;
        cfg.Trust.HomeIntroduced = false;
    });
    if (!saved) return fail(saved.error());
    logf("home PC pinned from the invite (code " + safetyCode(inv->HomeKey) + ")");

    const std::string name = firstNonEmpty({req.Name, platform::hostname()});
    // Ties the welcome to this introduction: openAnswer would take an answer to any job if it were
    // empty.
    std::string nonce;
    auto sealed = sealIntroduction(*consumer, *inv, name, tuning_.clock(), nonce);
    if (!sealed) return failWrap("introduction: %w", sealed.error());
    auto sent = consumer->SubmitSealedJob(*sealed, inv->HomeDeviceID);
    if (!sent) return failWrap("introduction: %w", sent.error());
    const std::string id = sent->ID;

    // A steady clock keeps the wait right when the system time is set; with a zero wait no poll
    // happens.
    const auto until = std::chrono::steady_clock::now() + tuning_.introductionWait;
    while (std::chrono::steady_clock::now() < until) {
        // A failed poll counts as not ended and is repeated after the pause.
        auto got = consumer->GetJob(id);
        if (got && hasEnded(got->Status)) {
            // An ended status is only the relay's word; the signature under the invite's home key
            // is what counts.
            auto welcome = openAnswer(inv->HomeKey, got->Output, nonce);
            if (!welcome) {
                const std::string why = firstNonEmpty({got->Error, answerNotSigned});
                logf("the home PC did not accept this client: " + why);
                return fail("enrol failed: the home PC did not accept this client: " + why);
            }
            (void)config_.change([](appConfig& cfg) { cfg.Trust.HomeIntroduced = true; });
            logf("the home PC confirmed this client");
            notifyChange();
            return enrolled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Running out of time is no error: the client is enrolled and pinned, with HomeIntroduced
    // still false.
    logf("introduction sent; the home PC confirms it when it next runs");
    notifyChange();
    return enrolled;
}

}  // namespace korvane
