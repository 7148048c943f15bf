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

// The peer address is an IP of 127.0.0.0/8 or ::1 (also IPv4-mapped).
bool isLoopbackPeer(std::string_view remoteAddr);

// The Host header names 127.x.x.x, localhost or [::1], with or without a port.
bool isLoopbackHost(std::string_view host);

// An Origin header is acceptable when absent or exactly "http://" + Host.
bool originMatchesHost(std::string_view origin, std::string_view host);

// A new access token: 32 random bytes, URL-safe Base64.
std::string newAccessToken();

// The cookie that keeps the token for the page at `host` ("127.0.0.1:17877"):
// one name per port, since cookies do not keep the ports of a host apart.
std::string accessCookieName(std::string_view host);

// The value of cookie `name` in a Cookie header ("" when absent).
std::string cookieValue(std::string_view cookieHeader, std::string_view name);

// The request presents `token`: in its cookie for `host`, or as
// "Authorization: Bearer <token>". Compared in constant time.
bool presentsToken(std::string_view token, std::string_view host, std::string_view cookieHeader,
                   std::string_view authorization);

}  // namespace korvane
