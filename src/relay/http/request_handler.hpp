// What the transport asks of whoever decides the answers: the transport reads
// a request and writes its answer, and never knows which routes there are.
// relay/api implements it; `serve` hands it to the connections.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "relay/http/message.hpp"

namespace korvane::relay {

// What the transport needs to know of a route before it reads the body.
struct routeTraits {
    size_t bodyLimit = 0;  // the most the route takes as its body
    // It may wait on the store (a write it waits for) or read much (a page
    // of progress): it runs on the workers, never on a thread that serves
    // connections.
    bool waits = true;
};

class requestHandler {
public:
    virtual ~requestHandler() = default;

    // The route's traits, or nothing when no route serves this method and
    // path: the transport answers 404 without reading on.
    virtual std::optional<routeTraits> traits(const std::string& method, const std::string& path) const = 0;
    // Serves one request on the calling thread, or later from any other
    // (long polls, writes); `done` is called once with the answer.
    virtual void serve(httpRequest req, responder done) = 0;
};

}  // namespace korvane::relay
