// The local API's trust routes.
#pragma once

#include "app/state.hpp"
#include "base/json_fwd.hpp"
#include "web/httplib_fwd.hpp"

namespace korvane {

// POST /api/trust/invite {"pairing_code"?}: {"invite","code","expires"} and
// "link" and its QR code "qr" when the relay serves the web client, else
// "no_link" (why not).
void handleInvite(state& st, const httplib::Request& req, httplib::Response& res);
// POST /api/trust/remove {"key"}: removes a trusted client.
void handleRemoveClient(state& st, const httplib::Request& req, httplib::Response& res);
// POST /api/trust/require {"on": true|false}.
void handleRequireTrusted(state& st, const httplib::Request& req, httplib::Response& res);

}  // namespace korvane
