#include "base/timefmt.hpp"
#include "protocol/crypto.hpp"
#include "relay/api/relay_api.hpp"
#include "relay/api/secrets.hpp"

namespace korvane::relay {
namespace {

constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxPlatformBytes = 64;

// A public key the clients can seal for; anything else would make them send
// prompts unsealed, so it is refused at the door.
bool usablePublicKey(const std::string& key) { return EncryptFor(key, "").has_value(); }

constexpr const char* kClientsOnly =
    "this code lets a device join as a client only: the home PC enrols with the home bundle that korvane-relay "
    "mesh create or mesh rotate-code prints";
constexpr const char* kNoAgentCodeYet =
    "this mesh has no agent code yet: its operator issues one with korvane-relay mesh rotate-code, and the home PC "
    "enrols with the home bundle it prints";

}  // namespace

void relayAPI::join(const httpRequest& req, httpResponse& res) {
    if (!joinAllowed(req, res)) return;
    JoinRequest jr;
    if (!readRecordBody(req, res, jr, "join request")) return;
    res.notes.mesh = jr.MeshID;

    if (jr.Role != "agent" && jr.Role != "remote") return answerText(res, 400, "role must be agent or remote");
    if (jr.DeviceName.size() > kMaxNameBytes || jr.Platform.size() > kMaxPlatformBytes)
        return answerText(res, 400, "device_name or platform too long");
    if (!plainFeatures(jr.Features)) return answerText(res, 400, "features must be short lower-case names");
    if (!jr.PublicKey.empty() && !usablePublicKey(jr.PublicKey))
        return answerText(res, 400, "public_key is not a P-256 public key");

    auto codes = store_.codesOf(jr.MeshID);
    if (!codes) return storeFailed(res, codes.error());
    // Unknown mesh and wrong code look alike from outside, and both count
    // against the address.
    static const std::string standIn(32, '\0');
    const std::string given = sha256(jr.PairingCode);
    const bool known = codes->has_value();
    const bool clientsCode = constantTimeEqual(given, known ? (*codes)->pairingHash : standIn) && known;
    const bool agentCode = constantTimeEqual(given, known ? (*codes)->agentHash : standIn) && known &&
                           !(*codes)->agentHash.empty();
    if (!clientsCode && !agentCode) {
        countFailedJoin(req);
        log_.write("join_refused", Json{{"remote", req.remoteAddr}, {"mesh", jr.MeshID}});
        return answerText(res, 403, "unknown mesh or wrong pairing code");
    }
    // What every client holds (its bundle, an invite) must not seat an agent:
    // the relay would hand that agent the mesh's jobs, and replacing the
    // agent would revoke the home PC.
    if (jr.Role == "agent" && !agentCode) {
        countFailedJoin(req);
        log_.write("join_refused", Json{{"remote", req.remoteAddr}, {"mesh", jr.MeshID}, {"role", jr.Role}});
        return answerText(res, 403, (*codes)->agentHash.empty() ? kNoAgentCodeYet : kClientsOnly);
    }

    auto id = randomHexID(8);
    auto token = newDeviceToken();
    if (!id || !token) return storeFailed(res, !id ? id.error() : token.error());
    int64_t t = Time::now().unixNanos();
    deviceRecord d{*id, jr.MeshID, jr.DeviceName, jr.Role, jr.Platform, jr.PublicKey, sha256(*token), t,
                   t,   0,         jr.Features};
    bool replace = jr.ReplaceAgent && jr.Role == "agent";
    auto added = store_.addDevice(d, replace, limits_.maxDevices);
    if (!added) return storeFailed(res, added.error());
    // A right code at a full mesh is no failed join: the address is not held back.
    if (added->meshFull) {
        log_.write("join_refused", Json{{"remote", req.remoteAddr}, {"mesh", jr.MeshID}, {"reason", "mesh full"}});
        return answerText(res, 409,
                          "this mesh already has " + std::to_string(limits_.maxDevices) +
                              " devices, the most it may hold; the relay's operator can revoke the ones no longer "
                              "used (korvane-relay device list, device revoke)");
    }
    res.notes.device = d.id;
    Json f{{"mesh", d.meshID}, {"device", d.id}, {"role", d.role}, {"name", d.name}};
    if (!added->revoked.empty()) f["revoked"] = added->revoked;
    log_.write("join", f);
    answerJSON(res, toJson(JoinResponse{d.id, *token}));
}

void relayAPI::devices(const httpRequest& req, httpResponse& res) {
    auto dev = authenticate(req, res);
    if (!dev) return;
    auto list = store_.listDevices(dev->meshID);
    if (!list) return storeFailed(res, list.error());
    Json out = Json::array();
    for (const auto& d : *list)
        out.push_back(toJson(DeviceInfo{d.id, d.name, d.role, d.platform, d.publicKey, Time::fromUnixNanos(d.lastSeen),
                                        d.features, d.lastPoll ? Time::fromUnixNanos(d.lastPoll) : Time{}}));
    answerJSON(res, out);
}

}  // namespace korvane::relay
