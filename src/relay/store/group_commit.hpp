// The one writer of the relay's database: callers on any thread hand it a
// write with a completion (or wait for it); it runs whatever has queued
// meanwhile as one transaction, each write under a savepoint of its own, and
// commits once. Concurrent writers so share one fsync instead of each waiting
// for a disk flush of its own, however many there are, and a write that fails
// takes nothing of the others with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/result.hpp"
#include "relay/store/sqlite_db.hpp"

namespace korvane::relay {

// Whether a write must reach the disk before its caller hears it is done.
// A relaxed one is in the journal and seen by every reader at once, but a
// power cut may undo it; order is kept either way, and the next durable
// commit makes it durable too.
enum class durability { durable, relaxed };

class groupCommit {
public:
    using operation = std::function<Status(sqliteDB&)>;
    // Told the outcome once the batch has committed (or failed), on the
    // writer thread: it must be brief and never wait, since the next batch
    // waits for it.
    using completion = std::function<void(Status)>;

    // Takes over `db`, whose schema is ready, and starts the writer thread.
    explicit groupCommit(sqliteDB db);
    // Finishes the writes already handed in, then ends the writer thread.
    ~groupCommit();
    groupCommit(const groupCommit&) = delete;
    groupCommit& operator=(const groupCommit&) = delete;

    // Runs `op` in the next batch and calls `done` once that batch has
    // committed (or failed) with the error of `op` itself, else of the commit.
    void submit(durability d, operation op, completion done);
    // The same, waiting for the outcome.
    Status run(durability d, const operation& op);

    struct figures {
        uint64_t commits = 0;        // transactions committed or failed
        uint64_t writes = 0;         // operations run in them
        uint64_t syncedCommits = 0;  // commits that waited for the disk
    };
    figures counts() const;

    // The most writes one transaction holds; the rest wait for the next.
    static constexpr size_t maxBatch = 512;

private:
    struct pending {
        operation op;
        durability d;
        completion done;
        Status result;
    };

    void loop();
    void runBatch(std::vector<pending>& batch);
    Status useSync(bool full);

    sqliteDB db_;           // the writer thread's alone
    bool fullSync_ = true;  // the writer thread's; FULL is SQLite's default and the store's

    mutable std::mutex mu_;
    std::condition_variable wake_;  // the writer: something is queued, or stop
    std::deque<pending> queue_;
    bool stopping_ = false;
    figures counts_;
    std::thread thread_;
};

}  // namespace korvane::relay
