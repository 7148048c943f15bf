/*
 * Writes the status document as text from a single view of the state. The log and the history are
 * already JSON text in that view and are copied in as they are, while the small values are
 * serialized one at a time behind their keys. Some keys appear only for a home PC or only for a
 * client, depending on which identity the config holds. The trust part is built as an object of
 * its own, with a home half and a client half that can each be absent.
 */
#include "web/status_document.hpp"

#include "agents/permission_mode.hpp"
#include "app/trust/rules.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

// Without an identity this gives an empty string, so the key stays in the document and its type
// does not change.
Json identityDevice(const std::shared_ptr<const Client>& c) { return c ? c->DeviceID : std::string(); }
// The token passes through maskToken before it enters the document; keep it that way, since the
// result is sent to the page.
Json identityToken(const std::shared_ptr<const Client>& c) { return c ? maskToken(c->DeviceToken) : std::string(); }

}  // namespace

Json trustJson(const trustFacts& f) {
    // Starts as an object because a default Json would print as null: with neither half present
    // the result is {}.
    Json out = Json::object();
    if (f.home) {
        const homeTrustFacts& h = *f.home;
        // An explicit array, so that a home PC with no clients sends [] and not null.
        Json clients = Json::array();
        for (const auto& c : h.clients) {
            Json row{{"name", c.name},
                     {"key", c.key},
                     {"fingerprint", c.fingerprint},
                     {"code", c.code},
                     {"added", c.added.rfc3339()}};
            if (!c.platform.empty()) row["platform"] = c.platform;
            clients.push_back(std::move(row));
        }
        out["trusted_clients"] = std::move(clients);
        out["clients_verified"] = h.clientsVerified;
        if (!h.clientsVerified) out["clients_text"] = clientsNotVerified;
        if (!h.problem.empty()) out["trust_problem"] = h.problem;
        out["require_trusted_clients"] = h.requireTrusted;
        out["open_invites"] = h.openInvites;
        if (!h.homeCode.empty()) out["home_code"] = h.homeCode;
    }
    if (f.client) {
        const clientTrustFacts& c = *f.client;
        out["home_pinned"] = c.homePinned;
        if (!c.clientCode.empty()) out["client_code"] = c.clientCode;
        // A reader should look at home_pinned first: the pinned code and the introduced flag are
        // left out, not sent empty, when there is no pin.
        if (c.homePinned) {
            out["pinned_home_code"] = c.pinnedHomeCode;
            out["home_introduced"] = c.homeIntroduced;
        }
        out["home_key_changed"] = c.homeKeyChanged;
        if (c.homeKeyChanged) out["home_key_text"] = homeKeyChanged;
    }
    return out;
}

std::string statusDocument(const stateView& v) {
    const appConfig& cfg = v.cfg;
    const auto& logs = v.logsJSON;
    const auto& statsText = v.historyJSON;

    std::string out;
    // Sized for the large texts plus 2048 bytes for the rest, to avoid regrowing while they are
    // copied. It is no limit: the string still grows if the rest is longer.
    out.reserve(logs->size() + statsText->records.size() + statsText->totals.size() + 2048);
    bool first = true;
    // Opens the object on the first call and puts a comma before each later key: a then b, both 1,
    // gives {"a":1,"b":1. One value must follow each call, and the name is written unescaped, so
    // it has to be a plain literal.
    auto key = [&](const char* name) {
        out += first ? "{\"" : ",\"";
        first = false;
        out += name;
        out += "\":";
    };
    auto value = [&](const Json& j) { out += jsonCompact(j); };

    key("consumer_device"), value(identityDevice(cfg.Consumer));
    key("consumer_enrolled"), value(cfg.Consumer != nullptr);
    key("consumer_token"), value(identityToken(cfg.Consumer));
    key("default_backend"), value(cfg.DefaultBackend);
    key("detection"), value(toJson(v.detection));
    // Appended directly because it is JSON text already; through value() it would come out as one
    // quoted string. The same holds for records and totals.
    key("logs"), out += *logs;
    key("mesh_id"), value(cfg.MeshID);
    key("mock"), value(cfg.Mock);
    key("provider_device"), value(identityDevice(cfg.Provider));
    key("provider_enrolled"), value(cfg.Provider != nullptr);
    key("provider_running"), value(v.providerRunning);
    key("provider_token"), value(identityToken(cfg.Provider));
    key("records"), out += statsText->records;
    key("server"), value(cfg.Server);
    key("stats"), out += statsText->totals;
    key("transport"), value("relay (outbound TLS, end-to-end encrypted)");
    key("trust"), value(trustJson(v.trust));
    key("workdir"), value(cfg.WorkDir);
    // Shown by the faces: prompts may leave unsealed when the home PC has no key.
    if (cfg.AllowUnsealed) key("allow_unsealed"), value(true);
    key("resume_provider"), value(cfg.ResumeProvider);
    key("start_with_system"), value(v.startWithSystem);
    key("codex_outside_git"), value(cfg.CodexOutsideGit);
    if (cfg.Provider) {
        key("mode_ceiling"), value(std::string(modeName(modeCeiling(cfg))));
        key("approval_timeout_minutes"), value(approvalTimeout(cfg).count());
    }
    if (cfg.Consumer) {
        key("home"), value(presenceJson(v.home, v.now));
        key("approvals_waiting"), value(v.approvals.size());
        key("approvals_ok"), value(v.approvalsOK);
        if (!v.approvalsOK) key("approvals_text"), value(approvalsNeedNewerRelay);
    }
    // The brace that this closes was opened by the first key, which is written whatever the config
    // holds.
    out += "}\n";
    return out;
}

}  // namespace korvane
