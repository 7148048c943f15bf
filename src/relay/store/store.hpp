// What the relay keeps: meshes, devices and jobs, behind an interface that a
// database implements (sqlite_store.hpp today). Every method is safe to call
// from any thread, and a job, an answer, a join or a revocation the API has
// answered for is on disk. Most methods block until their change is stored;
// the writes of a round trip (a device seen, a job queued, taken or
// answered) take a completion instead, called once the change is stored, so
// that no thread of the API waits for the disk. Each change is all or
// nothing. Times are nanoseconds since the Unix epoch (UTC).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "protocol/records.hpp"

namespace korvane::relay {

struct meshRecord {
    std::string id;
    int64_t createdAt = 0;
    int64_t liveDevices = 0;
    int64_t queuedJobs = 0;
};

// What a mesh's join checks codes against: SHA-256 hashes of the clients'
// pairing code and of the owner's agent code ("" for a mesh made before agent
// codes).
struct meshCodes {
    std::string pairingHash;
    std::string agentHash;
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
    int64_t revokedAt = 0;              // 0 while the device is live
    std::vector<std::string> features;  // protocol extensions it named at join
    int64_t lastPoll = 0;               // an agent's last poll, started or ended; 0 for never
};

// A job as stored, with what the relay needs beside the client's record.
struct jobRecord {
    Job job;  // job.MeshID is filled
    // The agent the client addressed, or else the one whose key sealed the
    // prompt; "" for any agent.
    std::string targetDeviceID;
    std::string assignedDeviceID;  // the agent it was handed to
    bool promptEncrypted = false;
};

// How many queued jobs a mesh may hold, and how many of them one device:
// its share, so that one member cannot fill the queue for the others.
struct queueBounds {
    int64_t mesh = 0;
    int64_t device = 0;
};

enum class submitOutcome { queued, queueFull, deviceShareFull, noSuchAgent };

// A join's outcome: the mesh was full, or the ids of the agents it replaced.
struct joinOutcome {
    bool meshFull = false;
    std::vector<std::string> revoked;
};
enum class progressOutcome { saved, notFound, notAssigned, notRunning, full };
enum class cancelOutcome { notFound, cancelled, marked, finished };

struct progressAnswer {
    progressOutcome outcome = progressOutcome::notFound;
    bool cancel = false;      // the client asked to stop the job
    std::string cancelProof;  // what the client sent with its cancel
};

// The chunks a client has not seen yet and where its job stands.
struct progressRead {
    jobStatus status = jobStatus::unknown;
    bool cancelRequested = false;
    std::vector<ProgressChunk> chunks;
};
enum class resultOutcome { saved, notFound, notAssigned, notRunning };

// How much a job's submitter may hand its agent: messages and their bytes.
struct messageBounds {
    int64_t count = 0;
    int64_t bytes = 0;
};
enum class messageOutcome { saved, notFound, ended, full };
struct messageAnswer {
    messageOutcome outcome = messageOutcome::notFound;
    int64_t seq = 0;  // the message's number when saved
};

// The messages an agent has not read yet and where its job stands.
enum class messageAccess { found, notFound, notAssigned };
struct messagesRead {
    messageAccess access = messageAccess::notFound;
    jobStatus status = jobStatus::unknown;
    std::vector<JobMessage> messages;
};

struct sweepCounts {
    int64_t requeued = 0;        // handed out once and never answered: queued again
    int64_t unanswered = 0;      // handed out again, or cancelled, and never answered: now failed
    int64_t unclaimed = 0;       // queued too long: now failed
    int64_t deleted = 0;         // finished long ago: removed
    int64_t devicesDeleted = 0;  // revoked long ago: removed
};

// The failure texts that expiry writes into jobs.
inline constexpr const char* kUnansweredError = "provider did not answer";
inline constexpr const char* kUnclaimedError = "no provider picked up the job";

// Told a write's outcome once it is stored, on a thread of the store's that
// holds up the writes behind it: it must be brief and never wait.
template <class T>
using storeDone = std::function<void(Result<T>)>;

// Waits for a write that reports through a completion: `write` starts it
// with the completion it is given. For callers that may block, never for a
// completion of the store's itself.
template <class T>
Result<T> waitFor(const std::function<void(storeDone<T>)>& write) {
    std::promise<Result<T>> stored;
    auto outcome = stored.get_future();
    write([&stored](Result<T> r) { stored.set_value(std::move(r)); });
    return outcome.get();
}

class relayStore {
public:
    virtual ~relayStore() = default;

    // Opens or creates the database at `location` (a SQLite file path, or a
    // PostgreSQL URL: store_location.hpp) and brings its schema up to date.
    // Fails unless a write transaction goes through, so a relay never starts
    // on a database it cannot write, and on a schema newer than it knows.
    static Result<std::unique_ptr<relayStore>> open(const std::string& location);

    // Returns once every write handed over so far is done and its completion
    // has been called: before what the completions refer to goes away.
    virtual void settle() = 0;

    // Operator settings kept with the data (the public URL that serve last used).
    virtual Result<std::optional<std::string>> setting(const std::string& key) = 0;
    virtual Status setSetting(const std::string& key, const std::string& value) = 0;

    virtual Status createMesh(const std::string& id, const meshCodes& codes, int64_t now) = 0;
    virtual Result<std::vector<meshRecord>> listMeshes() = 0;
    // The mesh's code hashes, or nothing when there is no such mesh.
    virtual Result<std::optional<meshCodes>> codesOf(const std::string& meshID) = 0;
    // Replaces both hashes. False when there is no such mesh.
    virtual Result<bool> setCodes(const std::string& meshID, const meshCodes& codes) = 0;

    // Adds a live device unless the mesh already holds `maxLive` live devices
    // (the agents it replaces not counted). With `replaceAgents` every earlier
    // live agent of the mesh is revoked in the same transaction.
    virtual Result<joinOutcome> addDevice(const deviceRecord& d, bool replaceAgents, int64_t maxLive) = 0;
    virtual Result<std::optional<deviceRecord>> findDevice(const std::string& id) = 0;
    // May be lost to a power cut: the next request refreshes it. `poll`
    // moves the last poll too.
    virtual void touchDevice(std::string id, int64_t now, bool poll, storeDone<void> done) = 0;
    // Live devices of a mesh (all meshes for ""), agents first, newest first.
    virtual Result<std::vector<deviceRecord>> listDevices(const std::string& meshID, bool includeRevoked = false) = 0;
    // Revokes a live device; its unfinished jobs fail at once, since nobody
    // else could answer them. False when no live device has this id.
    virtual Result<bool> revokeDevice(const std::string& id, int64_t now) = 0;

    // Queues a job unless its device already holds its share of queued jobs,
    // or the mesh its bound. A job addressed to an agent (`targetDeviceID`
    // set) is bound to it, and refused unless it is a live agent of the mesh.
    // Any other sealed prompt is bound to the agent the client sealed it for:
    // the first live agent with a key in the order of listDevices.
    virtual void submitJob(jobRecord rec, queueBounds bounds, storeDone<submitOutcome> done) = 0;
    // Hands the oldest queued job this agent may take to it ("running"),
    // unless the agent has been revoked meanwhile. Jobs created before
    // `notBefore` are left for expiry. May be lost to a power cut: the job is
    // then handed out again after the restart.
    virtual void takeJob(std::string meshID, std::string agentID, int64_t now, int64_t notBefore,
                         storeDone<std::optional<Job>> done) = 0;
    // The agent gives back a running job handed to it that it has not
    // started: the job is queued again for the next poll, or fails as
    // cancelled when its client cancelled it meanwhile. False when the job is
    // not running in this mesh with this agent.
    virtual Result<bool> releaseJob(const std::string& id, const std::string& meshID, const std::string& agentID,
                                    int64_t now) = 0;
    virtual Result<std::optional<jobRecord>> findJob(const std::string& id) = 0;
    // Records the answer of a running job handed to `agentID`; a job of
    // another mesh is reported as not found.
    virtual void saveResult(std::string id, std::string meshID, std::string agentID, SubmitResultRequest res,
                            int64_t now, storeDone<resultOutcome> done) = 0;

    // Keeps one chunk of a running job's progress, reported by the agent it
    // was handed to, unless the job already holds `maxBytes` of chunks. A
    // chunk whose number is already stored is taken as a repeat. An empty
    // chunk stores nothing and only learns whether the job was cancelled.
    // Every post of that agent, `now`, renews the job's lease: a job that is
    // being worked on is never taken back. Chunks (and a renewal) may be lost
    // to a power cut: a line of a transcript, never a job.
    virtual Result<progressAnswer> addProgress(const std::string& id, const std::string& meshID,
                                               const std::string& agentID, const ProgressPost& post, int64_t maxBytes,
                                               int64_t now) = 0;
    // The submitter's view of its job's progress after chunk `after`, at most
    // about `maxBytes` of chunks (always at least one); nothing when the job
    // is not this device's. The status and the chunks are seen at one
    // moment: a page that says "done" holds every chunk there will be.
    virtual Result<std::optional<progressRead>> readProgress(const std::string& id, const std::string& meshID,
                                                             const std::string& deviceID, int64_t after,
                                                             size_t maxBytes) = 0;
    // The submitter stops its job: a queued one fails at once, a running one
    // is marked for its agent to stop, with `proof` kept for the agent (a
    // later cancel without one keeps the earlier).
    virtual Result<cancelOutcome> cancelJob(const std::string& id, const std::string& meshID,
                                            const std::string& deviceID, const std::string& proof, int64_t now) = 0;

    // Keeps a message of a job's submitter `deviceID` for the agent running
    // it, numbered from 1, unless the job has ended or already holds
    // `bounds`. Kept like a cancel: it is the client's word.
    virtual Result<messageAnswer> addJobMessage(const std::string& id, const std::string& meshID,
                                                const std::string& deviceID, const std::string& message,
                                                messageBounds bounds) = 0;
    // The messages after `after` for the agent `agentID` the job was handed
    // to, at most about `maxBytes` of them (always at least one), seen at
    // one moment with the job's status.
    virtual Result<messagesRead> readJobMessages(const std::string& id, const std::string& meshID,
                                                 const std::string& agentID, int64_t after, size_t maxBytes) = 0;

    // Jobs whose lease (the hand-out or the agent's last progress post)
    // began before `runningBefore` (their lease ran out) are
    // queued again the first time and fail after that; jobs queued since
    // before `queuedBefore` fail; jobs finished and devices revoked before
    // `finishedBefore` are deleted. May be undone by a power cut: the next
    // sweep repeats it.
    virtual Result<sweepCounts> sweep(int64_t now, int64_t runningBefore, int64_t queuedBefore,
                                      int64_t finishedBefore) = 0;

    // Failed joins per peer (joinLimiter::peerOf), for a store that several
    // relay processes share: an attacker spread over them must not get a
    // count of tries from each. A store of one process keeps none (false),
    // and the relay counts in memory.
    virtual bool sharesJoinCounts() const { return false; }
    // Whether `peer` has used up `maxFailures` within its current window.
    virtual Result<bool> joinBlocked(const std::string& /*peer*/, int64_t /*now*/, int64_t /*window*/,
                                     int /*maxFailures*/) {
        return false;
    }
    // Counts a failure; a window that began before `now - window` starts anew.
    virtual Status recordJoinFailure(const std::string& /*peer*/, int64_t /*now*/, int64_t /*window*/) { return {}; }
};

}  // namespace korvane::relay
