#include "protocol/records.hpp"

#include "base/json_table.hpp"

namespace korvane {
namespace {

constexpr auto omit = whenEmpty::omit;

// Relay records leave every part of the usage out while it is empty.
constexpr jsonField<Usage> usageFields[] = {
    field<&Usage::InputTokens>("input_tokens", omit),
    field<&Usage::OutputTokens>("output_tokens", omit),
    field<&Usage::TokensEstimated>("tokens_estimated", omit),
    field<&Usage::CostUSD>("cost_usd", omit),
};

constexpr jsonField<JoinRequest> joinRequestFields[] = {
    field<&JoinRequest::MeshID>("mesh_id"),
    field<&JoinRequest::PairingCode>("pairing_code"),
    field<&JoinRequest::DeviceName>("device_name"),
    field<&JoinRequest::Role>("role"),
    field<&JoinRequest::Platform>("platform"),
    field<&JoinRequest::ReplaceAgent>("replace_agent", omit),
    field<&JoinRequest::PublicKey>("public_key", omit),
};

constexpr jsonField<JoinResponse> joinResponseFields[] = {
    field<&JoinResponse::DeviceID>("device_id"),
    field<&JoinResponse::DeviceToken>("device_token"),
};

constexpr jsonField<DeviceInfo> deviceInfoFields[] = {
    field<&DeviceInfo::DeviceID>("device_id"),
    field<&DeviceInfo::Name>("name"),
    field<&DeviceInfo::Role>("role"),
    field<&DeviceInfo::Platform>("platform"),
    field<&DeviceInfo::PublicKey>("public_key", omit),
    field<&DeviceInfo::LastSeen>("last_seen"),
};

constexpr jsonField<SubmitJobRequest> submitJobFields[] = {
    field<&SubmitJobRequest::Prompt>("prompt"),
    field<&SubmitJobRequest::Backend>("backend", omit),
    field<&SubmitJobRequest::Cwd>("cwd", omit),
    field<&SubmitJobRequest::Encrypted>("encrypted", omit),
};

constexpr jsonField<SubmitResultRequest> submitResultFields[] = {
    field<&SubmitResultRequest::Output>("output"),
    field<&SubmitResultRequest::Encrypted>("encrypted", omit),
    field<&SubmitResultRequest::Error>("error", omit),
    part<&SubmitResultRequest::Used, usageFields>(),
};

// MeshID stays on the relay: it is never part of the record's JSON.
constexpr jsonField<Job> jobFields[] = {
    field<&Job::ID>("id"),
    field<&Job::FromDeviceID>("from_device_id"),
    field<&Job::Prompt>("prompt"),
    field<&Job::Backend>("backend", omit),
    field<&Job::Cwd>("cwd", omit),
    field<&Job::Encrypted>("encrypted", omit),
    field<&Job::FromPublicKey>("from_public_key", omit),
    field<&Job::Status>("status"),
    field<&Job::Output>("output", omit),
    field<&Job::Error>("error", omit),
    part<&Job::Used, usageFields>(),
    field<&Job::CreatedAt>("created_at"),
    field<&Job::FinishedAt>("finished_at"),
};

}  // namespace

Json toJson(const JoinRequest& r) { return writeFields(joinRequestFields, r); }
Json toJson(const JoinResponse& r) { return writeFields(joinResponseFields, r); }
Json toJson(const DeviceInfo& r) { return writeFields(deviceInfoFields, r); }
Json toJson(const SubmitJobRequest& r) { return writeFields(submitJobFields, r); }
Json toJson(const SubmitResultRequest& r) { return writeFields(submitResultFields, r); }
Json toJson(const Job& r) { return writeFields(jobFields, r); }

Status fromJson(const Json& j, JoinRequest& o) { return readRecord(j, joinRequestFields, o, "JoinRequest"); }
Status fromJson(const Json& j, JoinResponse& o) { return readRecord(j, joinResponseFields, o, "JoinResponse"); }
Status fromJson(const Json& j, DeviceInfo& o) { return readRecord(j, deviceInfoFields, o, "DeviceInfo"); }
Status fromJson(const Json& j, SubmitJobRequest& o) { return readRecord(j, submitJobFields, o, "SubmitJobRequest"); }
Status fromJson(const Json& j, SubmitResultRequest& o) {
    return readRecord(j, submitResultFields, o, "SubmitResultRequest");
}
Status fromJson(const Json& j, Job& o) { return readRecord(j, jobFields, o, "Job"); }

Status fromJson(const Json& j, std::vector<DeviceInfo>& out) {
    if (j.is_null()) {
        out.clear();
        return {};
    }
    if (!j.is_array()) return fail(std::string("json: cannot read ") + j.type_name() + " into []DeviceInfo");
    std::vector<DeviceInfo> list;
    for (const auto& item : j) {
        DeviceInfo d;
        if (auto r = fromJson(item, d); !r) return r;
        list.push_back(std::move(d));
    }
    out = std::move(list);
    return {};
}

}  // namespace korvane
