// The browser face: the local JSON API and the page, served on a loopback address.
#pragma once

#include <memory>
#include <string>

#include "app/state.hpp"
#include "web/connection_caps.hpp"

namespace httplib {
class Server;
}

namespace korvane {

// Builds the server with every route bound to `st`, guarded for loopback use;
// the API answers only requests that present `token` (see web_guard.hpp).
std::unique_ptr<httplib::Server> makeWebServer(std::shared_ptr<state> st, std::string token,
                                               const webLimits& limits = {});

// Makes the access token, logs the page address that carries it, opens the
// browser there unless `noOpen`, and serves on the calling thread. Returns the exit status when serving ends (1: it failed).
int serveWeb(std::shared_ptr<state> st, const std::string& addr, bool noOpen, const std::string& cfgPath);

}  // namespace korvane
