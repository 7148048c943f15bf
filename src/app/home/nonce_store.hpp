// The nonces of the signed jobs a home PC ran within the trust window, kept in
// a file of their own beside the configuration: one line per job, appended
// and flushed to disk before the job runs, so that a replay is refused after
// a restart too and a job never rewrites the whole configuration.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/trust_config.hpp"
#include "base/result.hpp"

namespace korvane {

// The file for the configuration at `cfgPath`: beside it, named after it.
std::string noncesPathFor(const std::string& cfgPath);

class nonceStore {
public:
    // `path` empty: kept in memory only.
    explicit nonceStore(std::string path);

    // What open() found, for the log.
    struct opened {
        std::vector<std::string> notes;
        // The configuration's own nonces are in the file now and can leave it.
        bool migrated = false;
    };
    // Reads the file back and adds the nonces an older configuration kept
    // (`legacy`, `legacyFloor`). A file that cannot be read whole is set
    // aside, and every job signed before `now` is refused from then on.
    opened open(const std::vector<seenNonce>& legacy, int64_t legacyFloor, int64_t now);

    // Records the nonce of a job signed at `signedAt` before it runs. Refused
    // (errorKind::conflict) when it was seen or is older than what the store
    // still keeps; an error of another kind when it could not be saved, and
    // then the job must not run either.
    Status record(const std::string& nonce, int64_t signedAt, int64_t now);

    size_t size();
    int64_t floor();

private:
    // Writes the whole store, atomically. mu_ held.
    Status rewriteLocked();
    void forgetOldLocked(int64_t now);

    const std::string path_;
    std::mutex mu_;  // guards what follows; held across the store's own file writes, never with another lock
    std::unordered_map<std::string, int64_t> seen_;
    // Jobs signed at or before this time are refused: nonces older than it
    // were dropped to keep the store bounded.
    int64_t floor_ = 0;
    int64_t sweptAt_ = 0;  // when nonces out of the window were last dropped
    size_t fileLines_ = 0;
    // The file may end in a torn line: it is written whole before anything
    // is appended to it again.
    bool rewrite_ = false;
};

}  // namespace korvane
