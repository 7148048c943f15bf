// The relay's structured log: one JSON object per line on standard error,
// {"time":...,"event":...,...}. Callers pass only what is safe to keep:
// never tokens, pairing codes, prompts or outputs.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

#include "base/json.hpp"
#include "relay/http/message.hpp"

namespace korvane::relay {

class accessLog {
public:
    explicit accessLog(std::FILE* out = stderr) : out_(out) {}

    // Writes `fields` after "time" and "event", in the order they were set.
    void write(std::string_view event, const Json& fields = Json::object());
    // The line of a finished request, with what its route noted.
    void request(const httpRequest& req, const httpResponse& res, size_t bytesIn, size_t bytesOut);

private:
    std::mutex mu_;
    std::FILE* out_;
};

}  // namespace korvane::relay
