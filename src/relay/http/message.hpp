// A request as the routes see it and the answer they give, free of any HTTP
// library: the transport (server, connection) fills the one and writes
// the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::relay {

struct httpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;
    std::string remoteAddr;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // matches[1...]: the parts of the path a route's "{}" stood for.
    std::vector<std::string> matches;
    std::chrono::steady_clock::time_point start;

    // The first value of a header, names compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasParam(std::string_view name) const;
    // A query parameter, percent-decoded; "" when absent.
    std::string param(std::string_view name) const;
};

// What the access log line of a request carries beyond the HTTP basics.
struct requestNotes {
    std::string mesh;
    std::string device;
    std::string job;
};

struct httpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The connection ends after this answer: set by every refusal, so a body
    // left unread is never taken for the next request.
    bool close = false;
    requestNotes notes;
    // Called when the answer could not be handed to the client (the write
    // failed or the client had gone): whatever it gave away is taken back.
    std::function<void()> undelivered;

    void setHeader(std::string name, std::string value);
};

// Completes a request; called once, from any thread.
using responder = std::function<void(httpResponse)>;

// A refusal: `status` with `text` as a plain-text body; it ends the connection.
void answerText(httpResponse& res, int status, const std::string& text);
// The short text of a status the transport refuses with on its own.
const char* reasonText(int status);

}  // namespace korvane::relay
