#include "app/state.hpp"
#include "base/strings.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "protocol/bundle.hpp"
#include "protocol/invite.hpp"

namespace korvane {
namespace {

// What the relay is told this PC runs; shown to the mesh's other devices.
#ifdef _WIN32
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif

// What this provider does beyond the base protocol (docs/protocol.md); the
// relay lists it with the device so clients know what the home PC can do.
const std::vector<std::string> kProviderFeatures{"progress", "cancel", "sessions"};

}  // namespace

Result<enrollResult> state::enroll(const enrollRequest& req) {
    struct inFlight {
        std::atomic<int>& n;
        explicit inFlight(std::atomic<int>& c) : n(c) { ++n; }
        ~inFlight() { --n; }
    } counted(enrolling_);
    if (looksLikeInvite(req.Pairing)) return enrollWithInvite(req);
    std::lock_guard one(enrollMu_);
    const bool asProvider = req.Role == "provider";
    const std::string role = asProvider ? "agent" : "remote";

    const auto [prevServer, prevMesh] = config_.read([](const appConfig& c) { return std::pair(c.Server, c.MeshID); });

    std::string server = req.Server, meshID = req.MeshID, pairing = req.Pairing, pin = req.CertFingerprint;
    if (auto [bundle, ok] = DecodeBundle(req.Pairing); ok) {
        server = bundle.Server;
        meshID = bundle.MeshID;
        pairing = bundle.PairingCode;
        pin = bundle.CertFingerprint;
    }
    server = firstNonEmpty({server, prevServer, defaultRelayServer});
    meshID = firstNonEmpty({meshID, prevMesh});
    if (meshID.empty() || pairing.empty()) return fail("mesh_id and pairing code are required");

    auto c = std::make_shared<Client>();
    c->BaseURL = server;
    c->MeshID = meshID;
    c->CertFingerprint = pin;
    std::string name = firstNonEmpty({req.Name, platform::hostname()});

    Status joined = asProvider ? c->JoinReplacingAgent(pairing, name, kPlatform, kProviderFeatures)
                               : c->Join(pairing, name, "remote", kPlatform);
    if (!joined) return failWrap("enrol failed: %w", joined.error());

    Status saved = config_.change([&](appConfig& cfg) {
        cfg.Server = server;
        cfg.MeshID = meshID;
        if (asProvider) {
            cfg.Provider = c;
            // For its invites: the clients' code, never the agent code it holds.
            cfg.Trust.PairingCode = std::string(clientsPairingCode(pairing));
            if (!req.WorkDir.empty())
                if (auto abs = paths::nativeAbs(req.WorkDir)) cfg.WorkDir = *abs;
            if (!req.Backend.empty()) cfg.DefaultBackend = req.Backend;
        } else {
            cfg.Consumer = c;
            // A new client identity starts unpinned; an invite pins it next.
            cfg.Trust.HomeKey.clear();
            cfg.Trust.HomeSealKey.clear();
            cfg.Trust.HomeDeviceID.clear();
            cfg.Trust.HomeIntroduced = false;
        }
    });
    if (!saved) return fail(saved.error());

    logf("enrolled " + role + " as device " + c->DeviceID + " on mesh " + meshID);
    notifyChange();
    return enrollResult{c->DeviceID, role};
}

}  // namespace korvane
