// The local API's trust routes and the status document's trust facts.
#pragma once

#include "app/state.hpp"
#include "base/json_fwd.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace korvane {

// What both faces show of trust: the trusted clients with their codes, or
// "clients not verified"; the pinned home PC's code and whether the relay
// listed another key for it.
Json trustFacts(const appConfig& cfg, bool homeKeyChangedSeen);

// POST /api/trust/invite {"pairing_code"?}: {"invite","code","expires"}.
void handleInvite(state& st, const httplib::Request& req, httplib::Response& res);
// POST /api/trust/remove {"key"}: removes a trusted client.
void handleRemoveClient(state& st, const httplib::Request& req, httplib::Response& res);
// POST /api/trust/require {"on": true|false}.
void handleRequireTrusted(state& st, const httplib::Request& req, httplib::Response& res);

}  // namespace korvane
