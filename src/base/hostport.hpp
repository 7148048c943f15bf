// The one reader of "host:port" texts: listening addresses, Host headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

struct hostPort {
    std::string host;  // without the brackets of an IPv6 literal
    std::string port;  // the digits as written; "" when none was given
};

// Splits "host", "host:port", "[v6]" and "[v6]:port". Fails for an unclosed
// bracket, anything after "]" other than ":port", and a port that is not one
// to five digits.
Result<hostPort> splitHostPort(std::string_view s);

// The port's number when it is one to five digits within 0..65535.
std::optional<int> portNumber(std::string_view digits);

}  // namespace korvane
