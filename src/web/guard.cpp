/*
 * Judges listening addresses, peers, Host and Origin headers and bearer tokens purely by their
 * text. The peer and host checks share one strict IPv4 parser, so a name that merely starts like a
 * loopback address fails. The functions keep no state and can be called in any order.
 */
#include "web/guard.hpp"

#include <cctype>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/hostport.hpp"
#include "base/strings.hpp"
#include "protocol/secrets.hpp"

namespace korvane {

// The colon is part of each prefix, so "localhost.example:80" does not match. The port itself is
// not looked at.
bool isLoopbackUIAddress(const std::string& addr) {
    return addr.starts_with("127.0.0.1:") || addr.starts_with("localhost:");
}

namespace {

// Parses dotted-quad IPv4 strictly (four decimal parts of 0..255).
bool parseIPv4(std::string_view s, unsigned char out[4]) {
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        unsigned v = 0;
        size_t digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            // Tested at each digit, so `v` cannot overflow: "256" fails at its third digit and
            // "0001" at its fourth.
            if (++digits > 3 || v > 255) return false;
            ++i;
        }
        out[part++] = static_cast<unsigned char>(v);
        if (part < 4) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    // Anything after the fourth part fails, as in "127.0.0.1.example". `out` may be partly written
    // on failure, so callers read it only after true.
    return i == s.size();
}

bool isLoopbackIP(std::string_view ip) {
    unsigned char v4[4];
    if (parseIPv4(ip, v4)) return v4[0] == 127;
    std::string lower = lowerASCII(ip);
    if (lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
    for (std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
        if (lower.starts_with(prefix))
            return parseIPv4(std::string_view(lower).substr(prefix.size()), v4) && v4[0] == 127;
    }
    return false;
}


}  // namespace

bool isLoopbackPeer(std::string_view remoteAddr) {
    if (remoteAddr.starts_with("[") && remoteAddr.ends_with("]"))
        remoteAddr = remoteAddr.substr(1, remoteAddr.size() - 2);
    return isLoopbackIP(remoteAddr);
}

bool isLoopbackHost(std::string_view host) {
    auto hp = splitHostPort(host);
    if (!hp) return false;
    if (host.starts_with("[")) return hp->host == "::1";
    if (equalFoldASCII(hp->host, "localhost")) return true;
    unsigned char v4[4];
    return parseIPv4(hp->host, v4) && v4[0] == 127;
}

bool originMatchesHost(std::string_view origin, std::string_view host) {
    if (origin.empty()) return true;
    constexpr std::string_view scheme = "http://";
    if (!origin.starts_with(scheme)) return false;
    return equalFoldASCII(origin.substr(scheme.size()), host);
}

std::string newAccessToken() {
    auto bytes = randomBytes(32);
    // Without a random source nothing on this machine is safe to serve.
    if (!bytes) std::abort();
    return base64URLEncode(*bytes);
}

bool presentsToken(std::string_view token, std::string_view authorization) {
    // An empty token admits no one, whatever the header says.
    if (token.empty()) return false;
    constexpr std::string_view bearer = "Bearer ";
    return authorization.size() > bearer.size() && equalFoldASCII(authorization.substr(0, bearer.size()), bearer) &&
           constantTimeEqual(authorization.substr(bearer.size()), token);
}

}  // namespace korvane
