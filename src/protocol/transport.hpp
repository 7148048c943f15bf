// The HTTPS transport under the relay client: one request in, one answer out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "protocol/pin.hpp"

namespace korvane {

struct httpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hasBody = false;
    // Cancelling it, or its deadline passing, ends the request at once (a
    // held long poll included) with an error of kind `canceled`; the
    // connection is closed, not reused.
    std::optional<Context> cancel;
    // The most of a success answer's body that is read: a longer one fails
    // the request as soon as its length is announced or reached, and what
    // was read is freed (protocol/answer_limits.hpp).
    size_t answerLimit = size_t{1} << 20;
};

struct httpResponse {
    int status = 0;
    std::string statusLine;  // "404 Not Found": the code and the reason as the server sent them
    // The whole body (at most the request's `answerLimit`) for statuses below
    // 400; at most `errorBodyLimit` bytes otherwise.
    std::string body;
};

class httpTransport {
public:
    virtual ~httpTransport() = default;
    // A transport error (no connection, failed handshake, time-out,
    // cancellation) is an Error of kind transport, timedOut or canceled.
    virtual Result<httpResponse> send(const httpRequest& req) = 0;
};

struct transportOptions {
    // The whole request: connecting, sending, and receiving the last byte.
    std::chrono::milliseconds timeout{30000};
    // Pin of the leaf certificate or of its public key. When set, the
    // ordinary verification and any proxy are off and the pin is checked
    // during every handshake; a kept connection passed it when it was opened.
    std::optional<relayPin> pin;
};

// Bodies of error answers are read only up to this many bytes.
inline constexpr size_t errorBodyLimit = 4096;

// The libcurl transport. Safe for concurrent use; it keeps connections open
// between requests.
std::shared_ptr<httpTransport> makeCurlTransport(transportOptions opts = {});

}  // namespace korvane
