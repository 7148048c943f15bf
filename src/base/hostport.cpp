/*
 * Splits an address into host and port texts and checks that the port is a number in range.
 */
#include "base/hostport.hpp"

namespace korvane {

std::optional<int> portNumber(std::string_view digits) {
    // Five digits reach at most 99999, so n cannot overflow; leading zeros are accepted.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 65535) return std::nullopt;
    return n;
}

Result<hostPort> splitHostPort(std::string_view s) {
    hostPort out;
    std::string_view rest;
    if (s.starts_with("[")) {
        auto close = s.find(']');
        if (close == std::string_view::npos) return fail("unclosed [ in address " + std::string(s));
        out.host = std::string(s.substr(1, close - 1));
        rest = s.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return fail("text after ] in address " + std::string(s));
    } else {
        // Without a colon, substr takes the whole text and rest stays empty.
        auto colon = s.rfind(':');
        out.host = std::string(s.substr(0, colon));
        if (colon != std::string_view::npos) rest = s.substr(colon);
    }
    // rest still starts with its colon here. "[::1]:80" gives "::1" and "80", while "host:" fails
    // because its port is empty.
    if (!rest.empty()) {
        out.port = std::string(rest.substr(1));
        if (!portNumber(out.port)) return fail("invalid port in address " + std::string(s));
    }
    return out;
}

}  // namespace korvane
