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
#include "protocol/usage.hpp"

namespace korvane {

struct JoinRequest {
    std::string MeshID;
    std::string PairingCode;
    std::string DeviceName;
    std::string Role;  // "agent" or "remote"
    std::string Platform;
    bool ReplaceAgent = false;
    std::string PublicKey;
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
};

struct SubmitJobRequest {
    std::string Prompt;  // a sealed message text when Encrypted
    std::string Backend;
    std::string Cwd;
    bool Encrypted = false;
};

struct SubmitResultRequest {
    std::string Output;  // a sealed message text when Encrypted
    bool Encrypted = false;
    std::string Error;
    Usage Used;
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
    std::string Status;
    std::string Output;
    std::string Error;
    Usage Used;
    Time CreatedAt;
    Time FinishedAt;
};

Json toJson(const JoinRequest& r);
Json toJson(const JoinResponse& r);
Json toJson(const DeviceInfo& r);
Json toJson(const SubmitJobRequest& r);
Json toJson(const SubmitResultRequest& r);
Json toJson(const Job& r);

Status fromJson(const Json& j, JoinRequest& out);
Status fromJson(const Json& j, JoinResponse& out);
Status fromJson(const Json& j, DeviceInfo& out);
Status fromJson(const Json& j, SubmitJobRequest& out);
Status fromJson(const Json& j, SubmitResultRequest& out);
Status fromJson(const Json& j, Job& out);
// A JSON array of records; null gives the empty list.
Status fromJson(const Json& j, std::vector<DeviceInfo>& out);

}  // namespace korvane
