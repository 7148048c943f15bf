#include "protocol/records.hpp"

namespace korvane {
namespace {

// Field readers stop at the first error; a Status chain keeps each decoder short.
class reader {
public:
    reader(const Json& j, const char* what) : j_(j) {
        if (!j.is_object() && !j.is_null())
            err_ = Error(std::string("json: cannot read ") + j.type_name() + " into " + what);
    }
    template <class T>
    reader& field(std::string_view key, T& out) {
        if (!err_ && !j_.is_null())
            if (auto r = readField(j_, key, out); !r) err_ = r.error();
        return *this;
    }
    Status done() const {
        if (err_) return fail(*err_);
        return {};
    }

private:
    const Json& j_;
    std::optional<Error> err_;
};

}  // namespace

Json toJson(const JoinRequest& r) {
    Json j = Json::object();
    j["mesh_id"] = r.MeshID;
    j["pairing_code"] = r.PairingCode;
    j["device_name"] = r.DeviceName;
    j["role"] = r.Role;
    j["platform"] = r.Platform;
    if (r.ReplaceAgent) j["replace_agent"] = true;
    if (!r.PublicKey.empty()) j["public_key"] = r.PublicKey;
    return j;
}

Json toJson(const JoinResponse& r) {
    Json j = Json::object();
    j["device_id"] = r.DeviceID;
    j["device_token"] = r.DeviceToken;
    return j;
}

Json toJson(const DeviceInfo& r) {
    Json j = Json::object();
    j["device_id"] = r.DeviceID;
    j["name"] = r.Name;
    j["role"] = r.Role;
    j["platform"] = r.Platform;
    if (!r.PublicKey.empty()) j["public_key"] = r.PublicKey;
    j["last_seen"] = toJson(r.LastSeen);
    return j;
}

Json toJson(const SubmitJobRequest& r) {
    Json j = Json::object();
    j["prompt"] = r.Prompt;
    if (!r.Backend.empty()) j["backend"] = r.Backend;
    if (!r.Cwd.empty()) j["cwd"] = r.Cwd;
    if (r.Encrypted) j["encrypted"] = true;
    return j;
}

Json toJson(const SubmitResultRequest& r) {
    Json j = Json::object();
    j["output"] = r.Output;
    if (r.Encrypted) j["encrypted"] = true;
    if (!r.Error.empty()) j["error"] = r.Error;
    if (r.InputTokens != 0) j["input_tokens"] = r.InputTokens;
    if (r.OutputTokens != 0) j["output_tokens"] = r.OutputTokens;
    if (r.TokensEstimated) j["tokens_estimated"] = true;
    if (r.CostUSD != 0) j["cost_usd"] = r.CostUSD;
    return j;
}

Json toJson(const Job& r) {
    Json j = Json::object();
    j["id"] = r.ID;
    j["from_device_id"] = r.FromDeviceID;
    j["prompt"] = r.Prompt;
    if (!r.Backend.empty()) j["backend"] = r.Backend;
    if (!r.Cwd.empty()) j["cwd"] = r.Cwd;
    if (r.Encrypted) j["encrypted"] = true;
    if (!r.FromPublicKey.empty()) j["from_public_key"] = r.FromPublicKey;
    j["status"] = r.Status;
    if (!r.Output.empty()) j["output"] = r.Output;
    if (!r.Error.empty()) j["error"] = r.Error;
    if (r.InputTokens != 0) j["input_tokens"] = r.InputTokens;
    if (r.OutputTokens != 0) j["output_tokens"] = r.OutputTokens;
    if (r.TokensEstimated) j["tokens_estimated"] = true;
    if (r.CostUSD != 0) j["cost_usd"] = r.CostUSD;
    j["created_at"] = toJson(r.CreatedAt);
    j["finished_at"] = toJson(r.FinishedAt);
    return j;
}

Status fromJson(const Json& j, JoinRequest& o) {
    return reader(j, "JoinRequest")
        .field("mesh_id", o.MeshID)
        .field("pairing_code", o.PairingCode)
        .field("device_name", o.DeviceName)
        .field("role", o.Role)
        .field("platform", o.Platform)
        .field("replace_agent", o.ReplaceAgent)
        .field("public_key", o.PublicKey)
        .done();
}

Status fromJson(const Json& j, JoinResponse& o) {
    return reader(j, "JoinResponse").field("device_id", o.DeviceID).field("device_token", o.DeviceToken).done();
}

Status fromJson(const Json& j, DeviceInfo& o) {
    return reader(j, "DeviceInfo")
        .field("device_id", o.DeviceID)
        .field("name", o.Name)
        .field("role", o.Role)
        .field("platform", o.Platform)
        .field("public_key", o.PublicKey)
        .field("last_seen", o.LastSeen)
        .done();
}

Status fromJson(const Json& j, SubmitJobRequest& o) {
    return reader(j, "SubmitJobRequest")
        .field("prompt", o.Prompt)
        .field("backend", o.Backend)
        .field("cwd", o.Cwd)
        .field("encrypted", o.Encrypted)
        .done();
}

Status fromJson(const Json& j, SubmitResultRequest& o) {
    return reader(j, "SubmitResultRequest")
        .field("output", o.Output)
        .field("encrypted", o.Encrypted)
        .field("error", o.Error)
        .field("input_tokens", o.InputTokens)
        .field("output_tokens", o.OutputTokens)
        .field("tokens_estimated", o.TokensEstimated)
        .field("cost_usd", o.CostUSD)
        .done();
}

Status fromJson(const Json& j, Job& o) {
    return reader(j, "Job")
        .field("id", o.ID)
        .field("from_device_id", o.FromDeviceID)
        .field("prompt", o.Prompt)
        .field("backend", o.Backend)
        .field("cwd", o.Cwd)
        .field("encrypted", o.Encrypted)
        .field("from_public_key", o.FromPublicKey)
        .field("status", o.Status)
        .field("output", o.Output)
        .field("error", o.Error)
        .field("input_tokens", o.InputTokens)
        .field("output_tokens", o.OutputTokens)
        .field("tokens_estimated", o.TokensEstimated)
        .field("cost_usd", o.CostUSD)
        .field("created_at", o.CreatedAt)
        .field("finished_at", o.FinishedAt)
        .done();
}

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
