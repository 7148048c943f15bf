// Reading the relay client's answers in tests the way a test asks: the error,
// if any; the job, or an empty one when the request failed; whether a poll
// was handed a job.
#pragma once

#include <optional>

#include "protocol/client.hpp"

namespace korvane::test {

template <class T>
std::optional<Error> errorOf(const Result<T>& r) {
    return r ? std::nullopt : std::optional<Error>(r.error());
}

// A poll's error: the request's, or that of the prompt it could not open.
inline std::optional<Error> errorOf(const pollResult& r) {
    if (!r) return r.error();
    if (*r && !(*r)->opened) return (*r)->opened.error();
    return std::nullopt;
}

inline bool gotJob(const pollResult& r) { return r && *r; }

inline Job jobOf(const Result<Job>& r) { return r ? *r : Job{}; }
inline Job jobOf(const pollResult& r) { return gotJob(r) ? (*r)->job : Job{}; }

}  // namespace korvane::test
