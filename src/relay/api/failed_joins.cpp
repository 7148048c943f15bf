// Failed joins are counted in the store when several relays share it, so
// that an attacker spread over them gets the tries of one; a store of one
// process leaves them to the limiter in memory.
#include "base/timefmt.hpp"
#include "relay/api/relay_api.hpp"

namespace korvane::relay {

bool relayAPI::joinAllowed(const httpRequest& req, httpResponse& res) {
    bool blocked = false;
    if (store_.sharesJoinCounts()) {
        auto shared = store_.joinBlocked(joinLimiter::peerOf(req.remoteAddr), Time::now().unixNanos(),
                                         nanosOf(limits_.failedJoinWindow), limits_.maxFailedJoins);
        // Unchecked, a join would be an untold try: while the counts cannot
        // be read, nobody joins.
        if (!shared) {
            log_.write("error", Json{{"error", "failed joins: " + shared.error().message()}});
            answerText(res, 503, "the relay cannot check joins right now; try again later");
            return false;
        }
        blocked = *shared;
    } else {
        blocked = joins_.blocked(req.remoteAddr, std::chrono::steady_clock::now());
    }
    if (blocked) answerText(res, 429, "too many failed joins from this address; try again later");
    return !blocked;
}

void relayAPI::countFailedJoin(const httpRequest& req) {
    if (!store_.sharesJoinCounts()) return joins_.recordFailure(req.remoteAddr, std::chrono::steady_clock::now());
    auto counted = store_.recordJoinFailure(joinLimiter::peerOf(req.remoteAddr), Time::now().unixNanos(),
                                            nanosOf(limits_.failedJoinWindow));
    if (!counted) log_.write("error", Json{{"error", "failed joins: " + counted.error().message()}});
}

}  // namespace korvane::relay
