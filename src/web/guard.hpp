// Who may talk to the local web API. The API can enrol this PC and run prompts
// on its agent tools, so besides the loopback peer check it refuses requests
// that a web page in the user's browser could make: a Host header that is not
// a loopback name (DNS rebinding) and a POST from another origin. Loopback is
// shared by every user of the machine, so the API also asks for a secret
// made at each start, which only the page address korvane prints carries.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// True for addresses the local UI may listen on: "127.0.0.1:" or "localhost:" prefixes.
bool isLoopbackUIAddress(const std::string& addr);

// The peer address is an IP of 127.0.0.0/8 or ::1 (also IPv4-mapped).
bool isLoopbackPeer(std::string_view remoteAddr);

// The Host header names 127.x.x.x, localhost or [::1], with or without a port.
bool isLoopbackHost(std::string_view host);

// An Origin header is acceptable when absent or exactly "http://" + Host.
bool originMatchesHost(std::string_view origin, std::string_view host);

// A new access token: 32 random bytes, URL-safe Base64.
std::string newAccessToken();

// The request presents `token` as "Authorization: Bearer <token>", compared
// in constant time. There is no cookie: cookies do not keep the ports of a
// host apart, so one would reach a listener of another user on another port.
bool presentsToken(std::string_view token, std::string_view authorization);

}  // namespace korvane
