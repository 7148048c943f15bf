// What the access log line of the request being served should carry beyond
// the HTTP basics. Each connection is served on a thread of its own, so the
// notes live per thread and are reset when a request starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace korvane::relay {

struct requestNotes {
    std::chrono::steady_clock::time_point start;
    std::string mesh;
    std::string device;
    std::string job;
    size_t bytesIn = 0;  // bodies the handlers read themselves never reach req.body
};

requestNotes& currentNotes();

}  // namespace korvane::relay
