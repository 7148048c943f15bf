/*
 * Maps a request's method and path to the most bytes its answer may have. Exact routes are tested
 * first, then those with an id inside, and whatever matches none gets the small limit.
 */
#include "protocol/answer_limits.hpp"

namespace korvane {

size_t answerLimitFor(std::string_view method, std::string_view path) {
    // Without a '?' find gives npos and the whole path stays.
    path = path.substr(0, path.find('?'));
    if (method == "GET" && path == "/v1/agent/poll") return queuedJobAnswerLimit;
    if (method == "GET" && path == "/v1/devices") return devicesAnswerLimit;
    if (method == "POST" && path == "/v1/jobs") return queuedJobAnswerLimit;
    if (method == "GET" && path.starts_with("/v1/agent/jobs/") && path.ends_with("/messages"))
        return messagesAnswerLimit;
    constexpr std::string_view jobs = "/v1/jobs/";
    if (!path.starts_with(jobs)) return smallAnswerLimit;
    // A job id is one segment (percent-encoded), so what follows it says the route.
    std::string_view rest = path.substr(jobs.size());
    const size_t slash = rest.find('/');
    // For /v1/jobs/ab/cancel, rest is "ab/cancel" and tail "/cancel"; for /v1/jobs/ab the tail is
    // empty, meaning the job itself.
    const std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (method == "GET" && tail.empty()) return jobAnswerLimit;
    if (method == "GET" && tail == "/progress") return progressAnswerLimit;
    if (method == "POST" && tail == "/cancel") return jobAnswerLimit;
    return smallAnswerLimit;
}

}  // namespace korvane
