/*
 * Maps the relay's records to and from JSON through one constant table per record. toJson uses a
 * table to write and fromJson uses the same one to read, so a key and its rule are stated once and
 * the two directions cannot drift apart. A member added to a struct stays out of the JSON until
 * its table gets an entry. Entries marked omit are left out while empty; the others are written
 * even then. Tables nested in others must be declared above them, as usageFields and
 * progressChunkFields are.
 */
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

// The first five keys are sent even when empty; a join that replaces no agent carries no
// replace_agent at all, rather than a false.
constexpr jsonField<JoinRequest> joinRequestFields[] = {
    field<&JoinRequest::MeshID>("mesh_id"),
    field<&JoinRequest::PairingCode>("pairing_code"),
    field<&JoinRequest::DeviceName>("device_name"),
    field<&JoinRequest::Role>("role"),
    field<&JoinRequest::Platform>("platform"),
    field<&JoinRequest::ReplaceAgent>("replace_agent", omit),
    field<&JoinRequest::PublicKey>("public_key", omit),
    field<&JoinRequest::Features>("features", omit),
};

constexpr jsonField<JoinResponse> joinResponseFields[] = {
    field<&JoinResponse::DeviceID>("device_id"),
    field<&JoinResponse::DeviceToken>("device_token"),
};

// last_seen is written even when zero, but last_poll is left out then, so a reader can tell a
// device with no known poll by the missing key.
constexpr jsonField<DeviceInfo> deviceInfoFields[] = {
    field<&DeviceInfo::DeviceID>("device_id"),
    field<&DeviceInfo::Name>("name"),
    field<&DeviceInfo::Role>("role"),
    field<&DeviceInfo::Platform>("platform"),
    field<&DeviceInfo::PublicKey>("public_key", omit),
    field<&DeviceInfo::LastSeen>("last_seen"),
    field<&DeviceInfo::Features>("features", omit),
    field<&DeviceInfo::LastPoll>("last_poll", omit),
};

// A job with only the prompt "hi" goes out as {"prompt":"hi"}: an absent session asks for a new
// one, and an absent to_device_id leaves the choice of agent to the relay.
constexpr jsonField<SubmitJobRequest> submitJobFields[] = {
    field<&SubmitJobRequest::Prompt>("prompt"),         field<&SubmitJobRequest::Backend>("backend", omit),
    field<&SubmitJobRequest::Cwd>("cwd", omit),         field<&SubmitJobRequest::Encrypted>("encrypted", omit),
    field<&SubmitJobRequest::Session>("session", omit), field<&SubmitJobRequest::ToDeviceID>("to_device_id", omit),
};

// part is given no key of its own: the usage's keys stand directly in this object, beside output
// and error.
constexpr jsonField<SubmitResultRequest> submitResultFields[] = {
    field<&SubmitResultRequest::Output>("output"),         field<&SubmitResultRequest::Encrypted>("encrypted", omit),
    field<&SubmitResultRequest::Error>("error", omit),     part<&SubmitResultRequest::Used, usageFields>(),
    field<&SubmitResultRequest::Session>("session", omit),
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
    enumField<&Job::Status, jobStatusNames>("status"),
    field<&Job::Output>("output", omit),
    field<&Job::Error>("error", omit),
    part<&Job::Used, usageFields>(),
    field<&Job::CreatedAt>("created_at"),
    field<&Job::FinishedAt>("finished_at"),
    field<&Job::Session>("session", omit),
    field<&Job::AnswerSession>("answer_session", omit),
    field<&Job::EndedBy>("ended_by", omit),
};

constexpr jsonField<RelayInfo> relayInfoFields[] = {
    field<&RelayInfo::Name>("name"),
    field<&RelayInfo::Version>("version"),
    field<&RelayInfo::Features>("features"),
};

// seq is written even when 0, so a post that only asks about a cancel goes out as {"seq":0}.
constexpr jsonField<ProgressPost> progressPostFields[] = {
    field<&ProgressPost::Seq>("seq"),
    field<&ProgressPost::Chunk>("chunk", omit),
    field<&ProgressPost::Encrypted>("encrypted", omit),
};

// cancel is written when false too, so the provider gets a plain no; the proof follows only when
// there is one.
constexpr jsonField<ProgressPostAnswer> progressPostAnswerFields[] = {
    field<&ProgressPostAnswer::Cancel>("cancel"),
    field<&ProgressPostAnswer::CancelProof>("cancel_proof", omit),
};

// A cancel without a proof becomes the empty object {}.
constexpr jsonField<CancelRequest> cancelRequestFields[] = {
    field<&CancelRequest::Proof>("proof", omit),
};

constexpr jsonField<ProgressChunk> progressChunkFields[] = {
    field<&ProgressChunk::Seq>("seq"),
    field<&ProgressChunk::Chunk>("chunk"),
    field<&ProgressChunk::Encrypted>("encrypted", omit),
};

// status and chunks are both written when there are no chunks, so a poll that finds nothing new
// still learns the job's status.
constexpr jsonField<ProgressPage> progressPageFields[] = {
    enumField<&ProgressPage::Status, jobStatusNames>("status"),
    field<&ProgressPage::CancelRequested>("cancel_requested", omit),
    list<&ProgressPage::Chunks, progressChunkFields>("chunks"),
};

constexpr jsonField<JobMessagePost> jobMessagePostFields[] = {
    field<&JobMessagePost::Message>("message"),
};

constexpr jsonField<JobMessagePostAnswer> jobMessagePostAnswerFields[] = {
    field<&JobMessagePostAnswer::Seq>("seq"),
};

constexpr jsonField<JobMessage> jobMessageFields[] = {
    field<&JobMessage::Seq>("seq"),
    field<&JobMessage::Message>("message"),
};

// As in progressPageFields, status travels with the list, so that one request tells a reader both
// that nothing is new and whether more can come.
constexpr jsonField<MessagePage> messagePageFields[] = {
    list<&MessagePage::Messages, jobMessageFields>("messages"),
    enumField<&MessagePage::Status, jobStatusNames>("status"),
};

}  // namespace

// The record's type picks the overload and with it the table, so callers write toJson(r) for each
// kind. Usage, ProgressChunk and JobMessage have no overload here and are written only inside
// their parents.
Json toJson(const JoinRequest& r) { return writeFields(joinRequestFields, r); }
Json toJson(const JoinResponse& r) { return writeFields(joinResponseFields, r); }
Json toJson(const DeviceInfo& r) { return writeFields(deviceInfoFields, r); }
Json toJson(const SubmitJobRequest& r) { return writeFields(submitJobFields, r); }
Json toJson(const SubmitResultRequest& r) { return writeFields(submitResultFields, r); }
Json toJson(const Job& r) { return writeFields(jobFields, r); }
Json toJson(const RelayInfo& r) { return writeFields(relayInfoFields, r); }
Json toJson(const ProgressPost& r) { return writeFields(progressPostFields, r); }
Json toJson(const CancelRequest& r) { return writeFields(cancelRequestFields, r); }
Json toJson(const ProgressPostAnswer& r) { return writeFields(progressPostAnswerFields, r); }
Json toJson(const ProgressPage& r) { return writeFields(progressPageFields, r); }
Json toJson(const JobMessagePost& r) { return writeFields(jobMessagePostFields, r); }
Json toJson(const JobMessagePostAnswer& r) { return writeFields(jobMessagePostAnswerFields, r); }
Json toJson(const MessagePage& r) { return writeFields(messagePageFields, r); }

Status fromJson(const Json& j, JoinRequest& o) { return readRecord(j, joinRequestFields, o, "JoinRequest"); }
Status fromJson(const Json& j, JoinResponse& o) { return readRecord(j, joinResponseFields, o, "JoinResponse"); }
Status fromJson(const Json& j, DeviceInfo& o) { return readRecord(j, deviceInfoFields, o, "DeviceInfo"); }
Status fromJson(const Json& j, SubmitJobRequest& o) { return readRecord(j, submitJobFields, o, "SubmitJobRequest"); }
Status fromJson(const Json& j, SubmitResultRequest& o) {
    return readRecord(j, submitResultFields, o, "SubmitResultRequest");
}
// No entry covers MeshID, so a Job read from JSON has to be given its mesh by the caller.
Status fromJson(const Json& j, Job& o) { return readRecord(j, jobFields, o, "Job"); }
Status fromJson(const Json& j, RelayInfo& o) { return readRecord(j, relayInfoFields, o, "RelayInfo"); }
Status fromJson(const Json& j, ProgressPost& o) { return readRecord(j, progressPostFields, o, "ProgressPost"); }
Status fromJson(const Json& j, ProgressPostAnswer& o) {
    return readRecord(j, progressPostAnswerFields, o, "ProgressPostAnswer");
}
Status fromJson(const Json& j, CancelRequest& o) { return readRecord(j, cancelRequestFields, o, "CancelRequest"); }
Status fromJson(const Json& j, ProgressPage& o) { return readRecord(j, progressPageFields, o, "ProgressPage"); }
Status fromJson(const Json& j, JobMessagePost& o) { return readRecord(j, jobMessagePostFields, o, "JobMessagePost"); }
Status fromJson(const Json& j, JobMessagePostAnswer& o) {
    return readRecord(j, jobMessagePostAnswerFields, o, "JobMessagePostAnswer");
}
Status fromJson(const Json& j, MessagePage& o) { return readRecord(j, messagePageFields, o, "MessagePage"); }

// Reads the whole array or nothing: if the second of three items fails, its error is returned and
// out keeps what it held, because the items gather in a local list first.
Status fromJson(const Json& j, std::vector<DeviceInfo>& out) {
    if (j.is_null()) {
        out.clear();
        return {};
    }
    if (!j.is_array()) return fail(std::string("json: cannot read ") + j.type_name() + " into []DeviceInfo");
    std::vector<DeviceInfo> list;
    for (const auto& item : j) {
        // A fresh record for each item, so that a key missing in one does not show the value of
        // the item before.
        DeviceInfo d;
        if (auto r = fromJson(item, d); !r) return r;
        list.push_back(std::move(d));
    }
    out = std::move(list);
    return {};
}

}  // namespace korvane
