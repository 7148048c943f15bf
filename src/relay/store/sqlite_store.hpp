// The relay's store in one SQLite database (WAL). Writes go through one
// writer thread that commits what concurrent callers hand it together
// (group_commit.hpp); reads use connections of their own (reader_pool.hpp)
// and never wait for a commit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "relay/store/group_commit.hpp"
#include "relay/store/reader_pool.hpp"
#include "relay/store/store.hpp"

namespace korvane::relay {

class sqliteStore final : public relayStore {
public:
    static Result<std::unique_ptr<sqliteStore>> open(const std::string& path);

    // How many writes shared how many commits so far.
    groupCommit::figures writeFigures() const { return writer_->counts(); }

    // An empty write: the writer runs batches and their completions in order.
    void settle() override {
        (void)writer_->run(durability::relaxed, [](sqliteDB&) { return Status{}; });
    }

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

private:
    explicit sqliteStore(const std::string& path) : readers_(path) {}

    // Runs `fn` on the writer connection inside the next batch and returns
    // its result once the batch has committed.
    template <class T, class F>
    Result<T> write(durability d, F&& fn) {
        std::optional<Result<T>> out;
        auto done = writer_->run(d, [&](sqliteDB& db) -> Status {
            out.emplace(fn(db));
            if (!*out) return fail(out->error());
            return {};
        });
        if (!done) return fail(done.error());
        return std::move(*out);
    }
    template <class F>
    Status write(durability d, F&& fn) {
        return writer_->run(d, [&](sqliteDB& db) -> Status { return fn(db); });
    }
    // Runs `fn` on the writer connection inside the next batch and hands its
    // result to `done` once the batch has committed.
    template <class T, class F>
    void writeLater(durability d, F fn, storeDone<T> done) {
        auto out = std::make_shared<std::optional<Result<T>>>();
        writer_->submit(
            d,
            [out, fn = std::move(fn)](sqliteDB& db) mutable -> Status {
                out->emplace(fn(db));
                if (!**out) return fail((*out)->error());
                return {};
            },
            [out, done = std::move(done)](Status s) {
                if (!s) return done(fail(s.error()));
                done(std::move(**out));
            });
    }
    // Runs `fn` on a reader connection of its own.
    template <class T, class F>
    Result<T> read(F&& fn) {
        auto db = readers_.acquire();
        if (!db) return fail(db.error());
        return fn(**db);
    }

    readerPool readers_;
    std::unique_ptr<groupCommit> writer_;
};

}  // namespace korvane::relay
