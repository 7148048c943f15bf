/*
 * Copies a configuration's trust settings into plain facts for display: a home part while a
 * provider identity exists, a client part while a consumer identity exists, and both when the PC
 * holds both.
 */
#include "app/trust_facts.hpp"

#include "app/trust/rules.hpp"
#include "base/plain_name.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {

trustFacts trustFactsOf(const appConfig& cfg, bool homeKeyChangedSeen) {
    const trustSettings& t = cfg.Trust;
    trustFacts out;
    if (cfg.Provider) {
        homeTrustFacts& h = out.home.emplace();
        for (const auto& c : t.Clients)
            h.clients.push_back(
                {plainName(c.Name), c.Key, keyFingerprint(c.Key), safetyCode(c.Key), c.Added, c.Platform});
        h.clientsVerified = requiresTrust(t);
        h.problem = t.Unread;
        h.requireTrusted = t.RequireTrusted;
        h.openInvites = t.Invites.size();
        // A key with no derivable public half leaves homeCode empty.
        if (!cfg.Provider->SigningKey.empty())
            if (auto pub = signingPublicKey(cfg.Provider->SigningKey)) h.homeCode = safetyCode(*pub);
    }
    if (cfg.Consumer) {
        clientTrustFacts& c = out.client.emplace();
        c.homePinned = !t.HomeKey.empty();
        if (auto pub = signingPublicKey(cfg.Consumer->SigningKey)) c.clientCode = safetyCode(*pub);
        // Without a pin both fields keep their defaults, so a leftover HomeIntroduced flag does
        // not show.
        if (c.homePinned) {
            c.pinnedHomeCode = safetyCode(t.HomeKey);
            c.homeIntroduced = t.HomeIntroduced;
        }
        c.homeKeyChanged = homeKeyChangedSeen;
    }
    return out;
}

}  // namespace korvane
