/*
 * Looks up headers and query parameters of a request and fills in refusals. Both query lookups
 * share one scan, findParam, which decodes each name to compare it but hands the value back raw;
 * only param decodes that. Nothing is cached, so a lookup walks the query from its start again.
 */
#include "relay/http/message.hpp"

#include <strings.h>

#include "base/hex.hpp"

namespace korvane::relay {
namespace {

std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits behind it stays as it is: "50%" remains "50%", while
        // "a%20b+c" becomes "a b c".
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
        // A name without '=' is present with an empty value, and only the first '=' splits:
        // "a=b=c" gives "b=c". The first matching pair wins.
        value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        return true;
    }
    return false;
}

}  // namespace

std::string httpRequest::header(std::string_view name) const {
    // The lengths must match first: strncasecmp over k.size() characters would also accept a
    // longer name that merely begins with k.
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
    // A replaced header keeps its place and the spelling it was first set with.
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

const char* reasonText(int status) {
    switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timeout";
    case 413: return "request body too large";
    case 414: return "request URI too long";
    case 429: return "too many requests";
    case 431: return "request header fields too large";
    case 503: return "service unavailable";
    default: return status >= 500 ? "internal error" : "error";
    }
}

void answerText(httpResponse& res, int status, const std::string& text) {
    // Headers, notes and undelivered stay as the caller left them.
    res.status = status;
    res.contentType = "text/plain; charset=utf-8";
    res.body = text + "\n";
    res.close = true;
}

}  // namespace korvane::relay
