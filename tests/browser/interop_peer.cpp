// The C++ side of the web client's interoperability test (interop.test.mjs):
// a home PC made of korvane's own functions, one step a run.
//
//   interop_peer home      {}                                  -> a home PC and its invites
//   interop_peer admit     {home, intro, jobs, cancels, ...}   -> the home PC's verdict on each
//   interop_peer reply     {home, reply_key, nonce, ...}       -> what it seals back, tampered cases too
//   interop_peer names     {names}                             -> each as the home PC keeps a client's name
//   interop_peer find_home {cases: [{devices, pin}]}           -> which device a PC client takes for its home PC
//
// It reads one JSON object on stdin and writes one on stdout; the home PC's
// keys travel in that JSON from one step to the next.
#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "app/client/home_device.hpp"
#include "app/trust/rules.hpp"
#include "base/base64.hpp"
#include "base/plain_name.hpp"
#include "protocol/client.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "protocol/invite.hpp"
#include "protocol/signed_content.hpp"
#include "protocol/signed_message.hpp"

namespace korvane {
namespace {

using nlohmann::json;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "interop_peer: %s: %s\n", what, r.error().message().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

Client homeOf(const json& h) {
    Client c;
    c.BaseURL = h.value("server", "");
    c.MeshID = h.value("mesh_id", "");
    c.DeviceID = h.value("device_id", "");
    c.PrivateKey = h.value("seal_private", "");
    c.SigningKey = h.value("signing_private", "");
    return c;
}

trustSettings trustOf(const json& h) {
    trustSettings t;
    for (const auto& i : h["invites"]) t.Invites.push_back({i["hash"].get<std::string>(), i["expires"].get<int64_t>()});
    return t;
}

std::string flipped(std::string sealedB64) {
    std::string raw = must(base64Decode(sealedB64), "decode");
    raw[raw.size() - 20] ^= 0x01;  // inside the ciphertext
    return base64Encode(raw);
}

// A home PC with its keys and an invite, and the invites whose bounds the
// browser must hold as DecodeInvite holds them.
json home() {
    Client c;
    c.BaseURL = "https://relay.example:8443";
    c.MeshID = "mesh-interop";
    c.DeviceID = "0123456789abcdef0123456789abcdef";
    c.CertFingerprint = "key:" + std::string(64, 'a');
    c.PrivateKey = must(GeneratePrivateKey(), "sealing key");
    c.SigningKey = must(generateSigningKey(), "signing key");
    trustSettings t;
    const Invite inv = must(makeInvite(t, c, "pair-interop+agent-secret", now()), "invite");
    json invites = json::array();
    for (const auto& i : t.Invites) invites.push_back({{"hash", i.SecretHash}, {"expires", i.Expires}});
    json h = {{"server", c.BaseURL},
              {"mesh_id", c.MeshID},
              {"device_id", c.DeviceID},
              {"seal_private", c.PrivateKey},
              {"signing_private", c.SigningKey},
              {"invites", invites},
              {"home_key", inv.HomeKey},
              {"home_seal_key", inv.HomeSealKey}};

    auto variant = [&](const char* name, auto change) {
        Invite v = inv;
        change(v);
        const std::string text = v.Encode();
        auto back = DecodeInvite(text);
        return json{{"name", name}, {"text", text}, {"error", back ? "" : back.error().message()}};
    };
    json bounds = json::array({
        variant("no device id", [](Invite& v) { v.HomeDeviceID.clear(); }),
        variant("expired", [](Invite& v) { v.Expires = now() - 60; }),
        variant("too long", [](Invite& v) { v.Bundle.PairingCode = std::string(6200, 'p'); }),
        variant("short home key", [](Invite& v) { v.HomeKey = base64Encode(std::string(31, 'k')); }),
        variant("long sealing key", [](Invite& v) { v.HomeSealKey = base64Encode(std::string(66, 's')); }),
        variant("short secret", [](Invite& v) { v.Secret = base64Encode(std::string(16, 's')); }),
        variant("no expiry", [](Invite& v) { v.Expires = 0; }),
        variant("no mesh", [](Invite& v) { v.Bundle.MeshID.clear(); }),
        variant("long device id", [](Invite& v) { v.HomeDeviceID = std::string(65, 'd'); }),
    });
    return {{"home", h},
            {"invite", inv.Encode()},
            {"bundle", inv.Bundle.Encode()},
            {"fields",
             {{"server", inv.Bundle.Server},
              {"mesh_id", inv.Bundle.MeshID},
              {"pairing_code", inv.Bundle.PairingCode},
              {"cert_fingerprint", inv.Bundle.CertFingerprint},
              {"home_key", inv.HomeKey},
              {"home_seal_key", inv.HomeSealKey},
              {"secret", inv.Secret},
              {"expires", inv.Expires},
              {"home_device_id", inv.HomeDeviceID}}},
            {"safety_code", safetyCode(inv.HomeKey)},
            {"fingerprint", keyFingerprint(inv.HomeKey)},
            {"bounds", bounds}};
}

json verdict(const Status& st) { return {{"ok", bool(st)}, {"error", st ? "" : st.error().message()}}; }

// The signed content of an opened text, for the test to see its fields.
json contentOf(std::string_view plain) {
    auto m = decodeSigned(plain);
    if (!m) return nullptr;
    return json::parse(m->content);
}

// What the home PC makes of what the browser sealed: the introduction as
// acceptIntroduction takes it, then each job, cancel and decision as
// admission, checkCancel and openDecision judge them with that client trusted.
json admit(const json& in) {
    const Client c = homeOf(in["home"]);
    trustSettings t = trustOf(in["home"]);
    json out;
    auto introPlain = DecryptWith(c.PrivateKey, in["intro"].get<std::string>());
    if (!introPlain) {
        out["intro"] = verdict(std::unexpected(introPlain.error()));
    } else {
        auto m = decodeSigned(*introPlain);
        out["intro_mac"] = false;
        if (m) {
            signedIntro intro;
            if (decodeContent(m->content, intro))
                out["intro_mac"] = verifyMac(*m, must(base64Decode(intro.Secret), "secret"));
        }
        auto added = acceptIntroduction(t, *introPlain, now());
        out["intro"] = verdict(added ? Status{} : Status(std::unexpected(added.error())));
        out["intro_content"] = contentOf(*introPlain);
        if (added) out["client"] = {{"name", added->Name}, {"key", added->Key}, {"seal_key", added->SealKey}};
        out["invites_left"] = t.Invites.size();
    }
    // Each job as the provider takes it: opened, then admitted or refused.
    out["jobs"] = json::array();
    for (const auto& j : in["jobs"]) {
        json v = {{"name", j["name"]}};
        auto plain = DecryptWith(c.PrivateKey, j["sealed"].get<std::string>());
        if (!plain) {
            v.update(verdict(std::unexpected(plain.error())));
        } else {
            auto admitted = admitSignedJob(t, *plain, now());
            v.update(verdict(admitted ? Status{} : Status(std::unexpected(admitted.error()))));
            v["content"] = contentOf(*plain);
        }
        out["jobs"].push_back(v);
    }
    const std::string clientKey = t.Clients.empty() ? "" : t.Clients.front().Key;
    out["cancels"] = json::array();
    for (const auto& x : in.value("cancels", json::array())) {
        json v = verdict(checkCancel(c, clientKey, x["nonce"].get<std::string>(), x["sealed"].get<std::string>()));
        v["name"] = x["name"];
        out["cancels"].push_back(v);
    }
    out["decisions"] = json::array();
    for (const auto& x : in.value("decisions", json::array())) {
        auto d = openDecision(c, clientKey, x["nonce"].get<std::string>(), x["sealed"].get<std::string>());
        json v = verdict(d ? Status{} : Status(std::unexpected(d.error())));
        v["name"] = x["name"];
        if (d) v["content"] = json::parse(encodeContent(*d));
        out["decisions"].push_back(v);
    }
    return out;
}

// What the home PC seals back for a job with nonce `nonce`: its answer,
// transcript and a request, and the cases a hostile relay or another device
// could put in their place.
json reply(const json& in) {
    const Client c = homeOf(in["home"]);
    const std::string replyKey = in["reply_key"].get<std::string>();
    const std::string nonce = in["nonce"].get<std::string>();
    const std::string other = must(newNonce(), "nonce");
    const std::string request = must(newRequestID(), "request id");
    Client stranger = c;
    stranger.SigningKey = must(generateSigningKey(), "signing key");

    const signedAnswer answer{nonce, "all 12 tests pass ✓", "", "session-1"};
    signedApproval approval;
    approval.Job = nonce;
    approval.Request = request;
    approval.Kind = "command";
    approval.Command = "npm test";
    approval.Folder = "/work/app";
    approval.Reason = "runs the tests";
    approval.Options = {"yes", "no"};
    approval.Expires = now() + 600;
    const std::string sealed = must(sealAnswer(c, replyKey, answer), "answer");
    return {
        {"request", request},
        {"answer", sealed},
        {"answer_failed", must(sealAnswer(c, replyKey, {nonce, "", cancelledByClient, ""}), "answer")},
        {"progress", must(sealProgress(c, replyKey, {nonce, 1, "▶ Bash: npm test\n"}), "progress")},
        {"approval", must(sealApproval(c, replyKey, approval), "approval")},
        {"withdrawn", must(sealWithdrawn(c, replyKey, {nonce, request, "the agent withdrew it"}), "withdrawn")},
        {"tampered",
         {
             {"flipped", flipped(sealed)},
             {"other key", must(sealAnswer(stranger, replyKey, answer), "answer")},
             {"other nonce", must(sealAnswer(c, replyKey, {other, answer.Output, "", ""}), "answer")},
             {"progress as answer", must(sealProgress(c, replyKey, {nonce, 1, answer.Output}), "progress")},
             {"unsigned", must(EncryptFor(replyKey, answer.Output), "seal")},
         }},
        {"tampered_chunks",
         {
             {"flipped", flipped(must(sealProgress(c, replyKey, {nonce, 2, "x\n"}), "progress"))},
             {"other key", must(sealProgress(stranger, replyKey, {nonce, 2, "x\n"}), "progress")},
             {"other nonce", must(sealApproval(c, replyKey,
                                               [&] {
                                                   signedApproval a = approval;
                                                   a.Job = other;
                                                   return a;
                                               }()),
                                  "approval")},
             {"answer as chunk", sealed},
         }},
    };
}

json names(const json& in) {
    json out = json::array();
    for (const auto& n : in["names"]) out.push_back(plainName(n.get<std::string>()));
    return {{"names", out}};
}

json findHomes(const json& in) {
    json out = json::array();
    for (const auto& c : in["cases"]) {
        std::vector<DeviceInfo> devices;
        for (const auto& d : c["devices"]) {
            DeviceInfo info;
            info.DeviceID = d.value("device_id", "");
            info.Role = d.value("role", "");
            info.PublicKey = d.value("public_key", "");
            devices.push_back(info);
        }
        const homePin pin{c["pin"].value("device_id", ""), c["pin"].value("seal_key", "")};
        const DeviceInfo* home = findHome(devices, pin);
        out.push_back(home ? home->DeviceID : "");
    }
    return {{"homes", out}};
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
    using namespace korvane;
    if (argc != 2) {
        std::fprintf(stderr, "usage: interop_peer home|admit|reply|names|find_home < input.json\n");
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const json in = text.empty() ? json::object() : json::parse(text);
    const std::string step = argv[1];
    json out;
    if (step == "home") out = home();
    else if (step == "admit") out = admit(in);
    else if (step == "reply") out = reply(in);
    else if (step == "names") out = names(in);
    else if (step == "find_home") out = findHomes(in);
    else {
        std::fprintf(stderr, "interop_peer: unknown step %s\n", step.c_str());
        return 2;
    }
    std::cout << out.dump() << "\n";
    return 0;
}
