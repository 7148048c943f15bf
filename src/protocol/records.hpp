// The relay's JSON records, each described once in records.cpp: written in
// field order with the left-out-when-empty rules the relay expects, and read
// leniently (unknown keys ignored, null as empty) but strictly typed (a wrong
// type is a decoding error).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "base/timefmt.hpp"
#include "base/usage.hpp"
#include "protocol/job_status.hpp"

namespace korvane {

// The error of a job its client stopped, whether it was still queued (the
// relay writes it) or running (the provider answers with it).
inline constexpr const char* cancelledByClient = "cancelled by the client";

struct JoinRequest {
    std::string MeshID;
    std::string PairingCode;
    std::string DeviceName;
    std::string Role;  // "agent" or "remote"
    std::string Platform;
    bool ReplaceAgent = false;
    std::string PublicKey;
    std::vector<std::string> Features;  // protocol extensions the device speaks
};

struct JoinResponse {
    std::string DeviceID;
    std::string DeviceToken;
};

struct DeviceInfo {
    std::string DeviceID;
    std::string Name;
    std::string Role;
    std::string Platform;
    std::string PublicKey;
    Time LastSeen;
    std::vector<std::string> Features;
    // An agent's last poll, started or ended (extension "presence"); zero
    // when it has never polled or the relay does not say.
    Time LastPoll;
};

struct SubmitJobRequest {
    std::string Prompt;  // a sealed message text when Encrypted
    std::string Backend;
    std::string Cwd;
    bool Encrypted = false;
    std::string Session;  // the agent session to continue; "" starts a new one
    // The agent the job is for (extension addressed-jobs); "" lets the relay
    // choose the mesh's newest agent.
    std::string ToDeviceID;
};

struct SubmitResultRequest {
    std::string Output;  // a sealed message text when Encrypted
    bool Encrypted = false;
    std::string Error;
    Usage Used;
    std::string Session;  // the agent session the job ran in
};

struct Job {
    std::string ID;
    std::string MeshID;  // never read from or written to JSON
    std::string FromDeviceID;
    std::string Prompt;
    std::string Backend;
    std::string Cwd;
    bool Encrypted = false;
    std::string FromPublicKey;
    jobStatus Status = jobStatus::unknown;
    std::string Output;
    std::string Error;
    Usage Used;
    Time CreatedAt;
    Time FinishedAt;
    std::string Session;        // of the job: the agent session to continue
    std::string AnswerSession;  // of the answer: the session the job ran in
    // "relay" when the relay ended the job itself, with no answer of an agent
    // (extension addressed-jobs); "" otherwise or from an older relay.
    std::string EndedBy;
};

// Job::EndedBy of a job the relay failed on its own.
inline constexpr const char* endedByRelay = "relay";

// What a relay says of itself at GET /v1/relay; a relay without it answers 404
// and speaks only the base protocol.
struct RelayInfo {
    std::string Name;
    std::string Version;
    std::vector<std::string> Features;
};

// The provider's report on a running job. Seq counts chunks from 1; a post
// without a chunk (Seq 0) only asks whether the job was cancelled.
struct ProgressPost {
    int64_t Seq = 0;
    std::string Chunk;  // a sealed message text when Encrypted
    bool Encrypted = false;
};

struct ProgressPostAnswer {
    bool Cancel = false;      // the client asked to stop the job
    std::string CancelProof;  // what the client sent with its cancel (extension signed-cancel)
};

// POST /v1/jobs/{id}/cancel. A client that signs its jobs sends a sealed,
// signed cancel the relay hands on to the job's provider untouched.
struct CancelRequest {
    std::string Proof;
};

struct ProgressChunk {
    int64_t Seq = 0;
    std::string Chunk;
    bool Encrypted = false;
};

// GET /v1/jobs/{id}/progress?after=N: the chunks after N and the job's status.
struct ProgressPage {
    jobStatus Status = jobStatus::unknown;
    bool CancelRequested = false;
    std::vector<ProgressChunk> Chunks;
};

// Extension client-messages: POST /v1/jobs/{id}/messages, the submitter's
// sealed word to the agent running its job, and the number it was given.
struct JobMessagePost {
    std::string Message;
};

struct JobMessagePostAnswer {
    int64_t Seq = 0;
};

struct JobMessage {
    int64_t Seq = 0;  // from 1, in the order the relay took them
    std::string Message;
};

// GET /v1/agent/jobs/{id}/messages?after=N: the messages after N and the
// job's status.
struct MessagePage {
    std::vector<JobMessage> Messages;
    jobStatus Status = jobStatus::unknown;
};

Json toJson(const JoinRequest& r);
Json toJson(const JoinResponse& r);
Json toJson(const DeviceInfo& r);
Json toJson(const SubmitJobRequest& r);
Json toJson(const SubmitResultRequest& r);
Json toJson(const Job& r);
Json toJson(const RelayInfo& r);
Json toJson(const CancelRequest& r);
Json toJson(const ProgressPost& r);
Json toJson(const ProgressPostAnswer& r);
Json toJson(const ProgressPage& r);
Json toJson(const JobMessagePost& r);
Json toJson(const JobMessagePostAnswer& r);
Json toJson(const MessagePage& r);

Status fromJson(const Json& j, JoinRequest& out);
Status fromJson(const Json& j, JoinResponse& out);
Status fromJson(const Json& j, DeviceInfo& out);
Status fromJson(const Json& j, SubmitJobRequest& out);
Status fromJson(const Json& j, SubmitResultRequest& out);
Status fromJson(const Json& j, Job& out);
Status fromJson(const Json& j, RelayInfo& out);
Status fromJson(const Json& j, ProgressPost& out);
Status fromJson(const Json& j, ProgressPostAnswer& out);
Status fromJson(const Json& j, ProgressPage& out);
Status fromJson(const Json& j, CancelRequest& out);
Status fromJson(const Json& j, JobMessagePost& out);
Status fromJson(const Json& j, JobMessagePostAnswer& out);
Status fromJson(const Json& j, MessagePage& out);
// A JSON array of records; null gives the empty list.
Status fromJson(const Json& j, std::vector<DeviceInfo>& out);

}  // namespace korvane
