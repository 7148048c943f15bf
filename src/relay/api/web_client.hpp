// The web client at /app/: its embedded files, read-only, same origin as the
// API it speaks, under a policy that lets the page run only its own scripts
// and reach only this relay.
#pragma once

#include <string_view>

#include "relay/http/message.hpp"

namespace korvane::relay {

// "/app" and every path below it.
bool isWebClientPath(std::string_view path);
// Any method on such a path; GET and HEAD are served, the rest refused.
void serveWebClient(const httpRequest& req, httpResponse& res);

}  // namespace korvane::relay
