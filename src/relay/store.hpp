// The relay's one SQLite database (WAL): meshes, devices and jobs. Every
// method is safe to call from any thread; one connection is shared under a
// lock, and each change is one transaction, so a job the API has answered
// for is on disk. Times are nanoseconds since the Unix epoch (UTC).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "protocol/records.hpp"
#include "relay/sqlite_db.hpp"

namespace korvane::relay {

struct meshRecord {
    std::string id;
    int64_t createdAt = 0;
    int64_t liveDevices = 0;
    int64_t queuedJobs = 0;
};

struct deviceRecord {
    std::string id;
    std::string meshID;
    std::string name;
    std::string role;  // "agent" or "remote"
    std::string platform;
    std::string publicKey;
    std::string tokenHash;  // SHA-256 of the token; never leaves the relay
    int64_t createdAt = 0;
    int64_t lastSeen = 0;
    int64_t revokedAt = 0;  // 0 while the device is live
    std::vector<std::string> features;  // protocol extensions it named at join
};

// A job as stored, with what the relay needs beside the client's record.
struct jobRecord {
    Job job;  // job.MeshID is filled
    std::string targetDeviceID;    // the agent whose key sealed the prompt; "" for any agent
    std::string assignedDeviceID;  // the agent it was handed to
    bool promptEncrypted = false;
};

enum class submitOutcome { queued, queueFull };
enum class progressOutcome { saved, notFound, notAssigned, notRunning, full };
enum class cancelOutcome { notFound, cancelled, marked, finished };

struct progressAnswer {
    progressOutcome outcome = progressOutcome::notFound;
    bool cancel = false;  // the client asked to stop the job
};

// The chunks a client has not seen yet and where its job stands.
struct progressRead {
    std::string status;
    bool cancelRequested = false;
    std::vector<ProgressChunk> chunks;
};
enum class resultOutcome { saved, notFound, notAssigned, notRunning };

struct sweepCounts {
    int64_t unanswered = 0;  // handed out and never answered: now failed
    int64_t unclaimed = 0;   // queued too long: now failed
    int64_t deleted = 0;     // finished long ago: removed
};

// The failure texts that expiry writes into jobs.
inline constexpr const char* kUnansweredError = "provider did not answer";
inline constexpr const char* kUnclaimedError = "no provider picked up the job";

class relayStore {
public:
    // Opens or creates the database file and brings its schema up to date.
    static Result<std::unique_ptr<relayStore>> open(const std::string& path);

    // Operator settings kept with the data (the public URL that serve last used).
    Result<std::optional<std::string>> setting(const std::string& key);
    Status setSetting(const std::string& key, const std::string& value);

    Status createMesh(const std::string& id, const std::string& pairingHash, int64_t now);
    Result<std::vector<meshRecord>> listMeshes();
    // The mesh's pairing-code hash, or nothing when there is no such mesh.
    Result<std::optional<std::string>> pairingHash(const std::string& meshID);
    // False when there is no such mesh.
    Result<bool> setPairingHash(const std::string& meshID, const std::string& hash);

    // Adds a live device. With `replaceAgents` every earlier live agent of the
    // mesh is revoked in the same transaction. Returns the revoked ids.
    Result<std::vector<std::string>> addDevice(const deviceRecord& d, bool replaceAgents);
    Result<std::optional<deviceRecord>> findDevice(const std::string& id);
    Status touchDevice(const std::string& id, int64_t now);
    // Live devices of a mesh (all meshes for ""), agents first, newest first.
    Result<std::vector<deviceRecord>> listDevices(const std::string& meshID, bool includeRevoked = false);
    // Revokes a live device; its unfinished jobs fail at once, since nobody
    // else could answer them. False when no live device has this id.
    Result<bool> revokeDevice(const std::string& id, int64_t now);

    // Queues a job unless the mesh already holds `maxQueued` queued jobs. A
    // sealed prompt is bound to the agent the client sealed it for: the first
    // live agent with a key in the order of listDevices.
    Result<submitOutcome> submitJob(jobRecord& rec, int64_t maxQueued);
    // Hands the oldest queued job this agent may take to it ("running"),
    // unless the agent has been revoked meanwhile. Jobs created before
    // `notBefore` are left for expiry.
    Result<std::optional<Job>> takeJob(const std::string& meshID, const std::string& agentID, int64_t now,
                                       int64_t notBefore);
    // Puts a running job handed to `agentID` back in the queue, in its old
    // place, when the answer that handed it out never reached the agent.
    // True when the job went back to "queued".
    Result<bool> releaseJob(const std::string& id, const std::string& meshID, const std::string& agentID,
                            int64_t now);
    Result<std::optional<jobRecord>> findJob(const std::string& id);
    // Records the answer of a running job handed to `agentID`; a job of
    // another mesh is reported as not found.
    Result<resultOutcome> saveResult(const std::string& id, const std::string& meshID, const std::string& agentID,
                                     const SubmitResultRequest& res, int64_t now);

    // Keeps one chunk of a running job's progress, reported by the agent it
    // was handed to, unless the job already holds `maxBytes` of chunks. A
    // chunk whose number is already stored is taken as a repeat. An empty
    // chunk stores nothing and only learns whether the job was cancelled.
    Result<progressAnswer> addProgress(const std::string& id, const std::string& meshID, const std::string& agentID,
                                       const ProgressPost& post, int64_t maxBytes);
    // The submitter's view of its job's progress after chunk `after`, at most
    // about `maxBytes` of chunks (always at least one); nothing when the job
    // is not this device's.
    Result<std::optional<progressRead>> readProgress(const std::string& id, const std::string& meshID,
                                                     const std::string& deviceID, int64_t after, size_t maxBytes);
    // The submitter stops its job: a queued one fails at once, a running one
    // is marked for its agent to stop.
    Result<cancelOutcome> cancelJob(const std::string& id, const std::string& meshID, const std::string& deviceID,
                                    int64_t now);

    // Fails jobs running since before `runningBefore` or queued since before
    // `queuedBefore`, and deletes jobs finished before `finishedBefore`.
    Result<sweepCounts> sweep(int64_t now, int64_t runningBefore, int64_t queuedBefore, int64_t finishedBefore);

private:
    // For the scope of one commit that may be lost to a power cut without
    // harm, it is written to the journal without waiting for the disk: a
    // hand-out that is lost hands the job out again after the restart, a
    // lost last_seen is refreshed by the next request. In WAL mode the next
    // durable commit makes it durable too, and order is kept either way.
    class relaxedSync {
    public:
        explicit relaxedSync(sqliteDB& db);
        ~relaxedSync();

    private:
        sqliteDB& db_;
    };

    Status migrate();
    Status failJobsOf(const std::string& deviceID, int64_t now);

    std::mutex mu_;
    sqliteDB db_;
};

}  // namespace korvane::relay
