// Request counters and the history of the latest requests, shared by the
// provider, the client requests and every interface. Kept in memory only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/backends.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "base/timefmt.hpp"
#include "base/usage.hpp"

namespace korvane {

struct stats {
    int64_t Sent = 0;
    int64_t Received = 0;
    int64_t Completed = 0;
    int64_t Failed = 0;
    int64_t Running = 0;
    int64_t InputTokens = 0;
    int64_t OutputTokens = 0;
    int64_t EstimatedTokens = 0;
    double CostUSD = 0;
    int64_t PromptChars = 0;
    int64_t OutputChars = 0;
};

struct RequestRecord {
    Time At;                // when begin was called, local time
    std::string Direction;  // "sent" or "received"
    std::string JobID;
    std::string Backend;
    std::string PromptPreview;
    std::string Cwd;
    std::string Status;  // "running", then "done" or "failed"
    std::chrono::nanoseconds Duration{0};
    Usage Used;
    int64_t PromptChars = 0;
    int64_t OutputChars = 0;
    std::string Error;

    // One line for the history list: time, direction, backend, job, status,
    // tokens, duration and the quoted preview.
    std::string line() const;
};

class statsStore {
public:
    static constexpr size_t maxRecords = 200;

    // Opens a request; the caller keeps the record only to hand it to finish.
    std::shared_ptr<RequestRecord> begin(const std::string& dir, const std::string& jobID, const std::string& backend,
                                         const std::string& prompt, const std::string& cwd);
    // Closes a request with its outcome; the duration runs from `started`.
    void finish(const std::shared_ptr<RequestRecord>& rec, const RunResult& res, const std::optional<Error>& runErr,
                std::chrono::steady_clock::time_point started);
    // Clears counters and history; requests still in flight stay in Running.
    void reset();
    // Copies of the counters and of the records, newest first.
    std::pair<stats, std::vector<RequestRecord>> snapshot() const;

    // The counters and the records (newest first) as compact JSON, read at one
    // moment.
    struct jsonText {
        std::string totals;   // the counters' object
        std::string records;  // the array of records
    };
    // Every open page asks for the whole history several times a second while
    // it changes a few times a minute, so the text is written once per change
    // and shared by the readers until the next one.
    std::shared_ptr<const jsonText> snapshotJSON() const;

private:
    mutable std::mutex mu;
    stats totals;
    std::vector<std::shared_ptr<RequestRecord>> records;  // oldest first
    int64_t inFlight = 0;                                 // begun and not yet finished, untouched by reset
    mutable std::shared_ptr<const jsonText> text;         // dropped by every change to totals or records
};

Json toJson(const stats& s);
Json toJson(const RequestRecord& r);

}  // namespace korvane
