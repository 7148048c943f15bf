#include "web/trust.hpp"

#include <httplib.h>

#include "web/handlers.hpp"
#include "base/json.hpp"
#include "base/plain_name.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {
namespace {

// One JSON object from the body, or nothing (and the request refused).
std::optional<Json> bodyObject(const httplib::Request& req, httplib::Response& res) {
    auto parsed = parseJSONFirst(req.body);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) {
        writeError(res, 400, "bad request");
        return std::nullopt;
    }
    return parsed->is_null() ? Json::object() : *parsed;
}

}  // namespace

Json trustFacts(const appConfig& cfg, bool homeKeyChangedSeen) {
    const trustSettings& t = cfg.Trust;
    Json out = Json::object();
    if (cfg.Provider) {
        Json clients = Json::array();
        for (const auto& c : t.Clients)
            // Cleaned again: a configuration of an older korvane may hold any name.
            clients.push_back({{"name", plainName(c.Name)},
                               {"key", c.Key},
                               {"fingerprint", keyFingerprint(c.Key)},
                               {"code", safetyCode(c.Key)},
                               {"added", c.Added.rfc3339()}});
        out["trusted_clients"] = std::move(clients);
        out["clients_verified"] = requiresTrust(t);
        if (!requiresTrust(t)) out["clients_text"] = clientsNotVerified;
        if (!t.Unread.empty()) out["trust_problem"] = t.Unread;
        out["require_trusted_clients"] = t.RequireTrusted;
        out["open_invites"] = t.Invites.size();
        if (!cfg.Provider->SigningKey.empty())
            if (auto pub = signingPublicKey(cfg.Provider->SigningKey)) out["home_code"] = safetyCode(*pub);
    }
    if (cfg.Consumer) {
        out["home_pinned"] = !t.HomeKey.empty();
        if (auto pub = signingPublicKey(cfg.Consumer->SigningKey)) out["client_code"] = safetyCode(*pub);
        if (!t.HomeKey.empty()) {
            out["pinned_home_code"] = safetyCode(t.HomeKey);
            out["home_introduced"] = t.HomeIntroduced;
        }
        out["home_key_changed"] = homeKeyChangedSeen;
        if (homeKeyChangedSeen) out["home_key_text"] = homeKeyChanged;
    }
    return out;
}

void handleInvite(state& st, const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string code;
    if (!readField(*body, "pairing_code", code)) {
        writeError(res, 400, "bad request");
        return;
    }
    auto made = st.createInvite(code);
    if (!made) {
        writeFailure(res, made.error(), 400);
        return;
    }
    writeJSON(res, 200, Json{{"invite", made->text}, {"code", made->code}, {"expires", made->expires}});
}

void handleRemoveClient(state& st, const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string key;
    if (!readField(*body, "key", key) || key.empty()) {
        writeError(res, 400, "key required");
        return;
    }
    if (auto r = st.removeTrustedClient(key); !r) {
        writeFailure(res, r.error(), 500);
        return;
    }
    writeJSON(res, 200, Json{{"removed", true}});
}

void handleRequireTrusted(state& st, const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    bool on = false;
    if (!readField(*body, "on", on)) {
        writeError(res, 400, "bad request");
        return;
    }
    if (auto r = st.requireTrustedClients(on); !r) {
        writeFailure(res, r.error(), 500);
        return;
    }
    writeJSON(res, 200, Json{{"require_trusted_clients", on}});
}

}  // namespace korvane
