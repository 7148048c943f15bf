#include "relay/http/message.hpp"

#include <strings.h>

#include "base/hex.hpp"

namespace korvane::relay {
namespace {

std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            if (auto byte = hexDecode(s.substr(i + 1, 2))) {
                out += *byte;
                i += 2;
                continue;
            }
        }
        out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// The raw value of `name` in the query, or false when it is absent.
bool findParam(std::string_view query, std::string_view name, std::string_view& value) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        size_t eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq)) != name) continue;
        value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        return true;
    }
    return false;
}

}  // namespace

std::string httpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return "";
}

bool httpRequest::hasParam(std::string_view name) const {
    std::string_view v;
    return findParam(query, name, v);
}

std::string httpRequest::param(std::string_view name) const {
    std::string_view v;
    return findParam(query, name, v) ? percentDecode(v) : std::string();
}

void httpResponse::setHeader(std::string name, std::string value) {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace korvane::relay
