// Who may talk to the local web API. The API can enrol this PC and run prompts
// on its agent tools, so besides the loopback peer check it refuses requests
// that a web page in the user's browser could make: a Host header that is not
// a loopback name (DNS rebinding) and a POST from another origin.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The peer address is an IP of 127.0.0.0/8 or ::1 (also IPv4-mapped).
bool isLoopbackPeer(std::string_view remoteAddr);

// The Host header names 127.x.x.x, localhost or [::1], with or without a port.
bool isLoopbackHost(std::string_view host);

// An Origin header is acceptable when absent or exactly "http://" + Host.
bool originMatchesHost(std::string_view origin, std::string_view host);

}  // namespace korvane
