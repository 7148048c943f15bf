// One enrolled identity of this PC on one relay, and its requests. The relay
// client never retries and never logs: its callers decide.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "protocol/records.hpp"
#include "protocol/transport.hpp"

namespace korvane {

// A job handed to this provider. `opened` fails when its sealed prompt could
// not be opened (the prompt then stays as it came): the job is still this
// provider's to answer.
struct polledJob {
    Job job;
    Status opened;
};

using pollResult = Result<std::optional<polledJob>>;

struct Client {
    std::string BaseURL;
    std::string MeshID;
    std::string DeviceID;
    std::string DeviceToken;      // secret: never logged, shown only masked
    std::string CertFingerprint;  // SHA-256 pin of the relay's certificate, or empty
    std::string PrivateKey;       // secret: Base64 of the P-256 scalar
    std::string SigningKey;       // secret: Base64 of the Ed25519 identity key's seed

    // When set, every request of this identity goes through it unchanged (tests
    // use it to shorten the time-out). Never stored.
    std::shared_ptr<httpTransport> HTTP;

    // The transport for one request: the injected one, or the shared one of
    // this identity's pin (or of no pin), which keeps its connections.
    std::shared_ptr<httpTransport> httpClient() const;

    // One request. `in` is sent as the JSON body; `out` reads a status-200
    // answer. The answer's status, or an error: an error answer is an Error of
    // kind httpStatus; raising `cancel` ends the request at once.
    Result<int> do_(const std::string& method, const std::string& path, const Json* in,
                    const std::function<Status(const Json&)>& out,
                    const std::optional<Context>& cancel = std::nullopt) const;

    // Enrols this identity: makes its key pair when it has none, sends the join
    // and keeps the device id and token the relay issues.
    // `features` names the protocol extensions this device speaks.
    Status joinMesh(const std::string& pairing, const std::string& name, const std::string& role,
                    const std::string& platform, bool replace, std::vector<std::string> features = {});
    Status Join(const std::string& pairing, const std::string& name, const std::string& role,
                const std::string& platform) {
        return joinMesh(pairing, name, role, platform, false);
    }
    Status JoinReplacingAgent(const std::string& pairing, const std::string& name, const std::string& platform,
                              std::vector<std::string> features = {}) {
        return joinMesh(pairing, name, "agent", platform, true, std::move(features));
    }

    // The public key text of this identity's private key; "" when it has none
    // or it is unusable.
    std::string PublicKey() const;

    Result<std::vector<DeviceInfo>> Devices(const std::optional<Context>& stop = std::nullopt) const;
    // Seals the prompt for the mesh's first agent that has a key. Without one
    // (or without the device list) nothing is sent unless `allowUnsealed`.
    // A non-empty `session` asks the home PC to continue that agent session;
    // a relay or home PC that keeps none runs the job as a new one.
    Result<Job> SubmitJob(const std::string& prompt, const std::string& cwd, const std::string& backend,
                          bool allowUnsealed = false, const std::string& session = {}) const;
    // Queues a prompt sealed already (trust version 1): the relay-facing
    // fields stay empty, so nothing the relay could act on travels beside it.
    // A non-empty `toDevice` addresses it to that agent (extension
    // addressed-jobs; an older relay ignores it).
    Result<Job> SubmitSealedJob(const std::string& sealed, const std::string& toDevice = {}) const;
    Result<Job> GetJob(const std::string& id) const;
    // The job handed to this provider, or nothing when the poll ended empty.
    // The poll ends at once when `stop` is raised.
    pollResult PollJob(const std::optional<Context>& stop = std::nullopt) const;
    Status SubmitResult(const std::string& id, SubmitResultRequest res, const std::string& recipientPub) const;
    // Gives back a job this provider was handed and has not started, for the
    // next poll to take. False when the relay answers 404: it has no such
    // request (it speaks only the base protocol) or no such job of ours.
    Result<bool> ReleaseJob(const std::string& id) const;

    // Extensions (docs/protocol.md). What the relay speaks beyond the base
    // protocol; nothing when it answers 404 (it speaks only that).
    Result<std::optional<RelayInfo>> RelayFeatures(const std::optional<Context>& stop = std::nullopt) const;
    // Reports chunk `seq` of a running job's progress, sealed like the answer;
    // an empty chunk only asks whether the client cancelled the job.
    // A chunk that is `sealedAlready` goes as it is, marked sealed.
    Result<ProgressPostAnswer> PostProgress(const std::string& id, int64_t seq, std::string chunk,
                                            const std::string& recipientPub, bool sealedAlready = false) const;
    // The job's progress after chunk `after`, opened; the relay holds the
    // request until there is something new or the job ends (or about 20 s).
    Result<ProgressPage> GetProgress(const std::string& id, int64_t after,
                                     const std::optional<Context>& stop = std::nullopt) const;
    // Stops a job of this device; the job as it then stands. `proof`, a
    // sealed signed cancel, goes with it when not empty.
    Result<Job> CancelJob(const std::string& id, const std::string& proof = {}) const;
    // Extension client-messages. Hands `message` (sealed already) to the
    // agent running job `id` of this device; its number.
    Result<int64_t> PostJobMessage(const std::string& id, const std::string& message) const;
    // The agent's read of the messages after `after` for job `id` handed to
    // it; the relay holds it until one arrives or the job ends (or about
    // 20 s), and it ends at once when `ctx` does.
    Result<MessagePage> ReadJobMessages(const Context& ctx, const std::string& id, int64_t after) const;
};

// A job id as one path segment: everything outside RFC 3986's unreserved set percent-encoded.
std::string escapePathSegment(std::string_view s);

}  // namespace korvane
