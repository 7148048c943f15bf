// The relay's store in one PostgreSQL database that several relay processes
// may share. Each write is a short transaction of its own on a pooled
// connection (PostgreSQL shares one WAL flush among concurrent commits), and
// every rule that needs more than one statement holds the rows it decides on
// (the mesh's row for its bounds, the job's row for its state) until it
// commits, so that relays never decide on what another is changing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "relay/store/pg_db.hpp"
#include "relay/store/pg_tasks.hpp"
#include "relay/store/store.hpp"

namespace korvane::relay {

class pgStore final : public relayStore {
public:
    static Result<std::unique_ptr<pgStore>> open(const std::string& location);

    // The most connections one store keeps to the server, and the threads
    // that run the writes handed over with a completion.
    static constexpr size_t maxConnections = 16;
    static constexpr size_t writerThreads = 12;
    // The advisory lock that lets one sweep at a time run among the relays
    // on one database; the others skip their round.
    static constexpr int64_t sweepLock = 0x6b6f7276'00000002;

    void settle() override { tasks_->settle(); }

    Result<std::optional<std::string>> setting(const std::string& key) override;
    Status setSetting(const std::string& key, const std::string& value) override;

    Status createMesh(const std::string& id, const meshCodes& codes, int64_t now) override;
    Result<std::vector<meshRecord>> listMeshes() override;
    Result<std::optional<meshCodes>> codesOf(const std::string& meshID) override;
    Result<bool> setCodes(const std::string& meshID, const meshCodes& codes) override;

    Result<joinOutcome> addDevice(const deviceRecord& d, bool replaceAgents, int64_t maxLive) override;
    Result<std::optional<deviceRecord>> findDevice(const std::string& id) override;
    void touchDevice(std::string id, int64_t now, bool poll, storeDone<void> done) override;
    Result<std::vector<deviceRecord>> listDevices(const std::string& meshID, bool includeRevoked = false) override;
    Result<bool> revokeDevice(const std::string& id, int64_t now) override;

    void submitJob(jobRecord rec, queueBounds bounds, storeDone<submitOutcome> done) override;
    void takeJob(std::string meshID, std::string agentID, int64_t now, int64_t notBefore,
                 storeDone<std::optional<Job>> done) override;
    Result<bool> releaseJob(const std::string& id, const std::string& meshID, const std::string& agentID,
                            int64_t now) override;
    Result<std::optional<jobRecord>> findJob(const std::string& id) override;
    void saveResult(std::string id, std::string meshID, std::string agentID, SubmitResultRequest res, int64_t now,
                    storeDone<resultOutcome> done) override;

    Result<progressAnswer> addProgress(const std::string& id, const std::string& meshID, const std::string& agentID,
                                       const ProgressPost& post, int64_t maxBytes, int64_t now) override;
    Result<std::optional<progressRead>> readProgress(const std::string& id, const std::string& meshID,
                                                     const std::string& deviceID, int64_t after,
                                                     size_t maxBytes) override;
    Result<cancelOutcome> cancelJob(const std::string& id, const std::string& meshID, const std::string& deviceID,
                                    const std::string& proof, int64_t now) override;

    Result<messageAnswer> addJobMessage(const std::string& id, const std::string& meshID, const std::string& deviceID,
                                        const std::string& message, messageBounds bounds) override;
    Result<messagesRead> readJobMessages(const std::string& id, const std::string& meshID, const std::string& agentID,
                                         int64_t after, size_t maxBytes) override;

    Result<sweepCounts> sweep(int64_t now, int64_t runningBefore, int64_t queuedBefore, int64_t finishedBefore) override;

    bool sharesJoinCounts() const override { return true; }
    Result<bool> joinBlocked(const std::string& peer, int64_t now, int64_t window, int maxFailures) override;
    Status recordJoinFailure(const std::string& peer, int64_t now, int64_t window) override;

private:
    explicit pgStore(const std::string& location)
        : pool_(location, maxConnections), tasks_(std::make_unique<pgTasks>(writerThreads)) {}

    // Runs `fn` in one transaction on a store thread and hands its result
    // to `done` once committed.
    template <class T, class F>
    void writeLater(pgTxn kind, F fn, storeDone<T> done) {
        tasks_->post([this, kind, fn = std::move(fn), done = std::move(done)]() mutable {
            done(pool_.transactFor<T>(kind, fn));
        });
    }

    pgPool pool_;
    // Declared last: its threads finish their writes on the pool above.
    std::unique_ptr<pgTasks> tasks_;
};

}  // namespace korvane::relay
