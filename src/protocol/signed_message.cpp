/*
 * Frames a signed message as a marker line followed by one JSON object, and takes such a text
 * apart again. Encoding signs the bytes that signedBytes builds from kind and content, and adds a
 * MAC over the same bytes when a key is given. Decoding checks shape alone, so callers must still
 * run verifySigned or verifyMac, which rebuild those bytes from the decoded fields.
 */
#include "protocol/signed_message.hpp"

#include <openssl/evp.h>

#include <array>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "protocol/crypto_ossl.hpp"
#include "protocol/identity_keys.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr std::string_view kMarker = "korvane-trust-v1\n";
// Only decodeSigned consults this list: a kind missing here can still be encoded, but no decoder
// takes it.
constexpr std::array<std::string_view, 8> kKinds{"job",    "answer",   "progress",  "intro",
                                                 "cancel", "approval", "withdrawn", "decision"};

// An absent optional member reads as an empty string, while a JSON null counts as present and
// fails the type check.
Result<std::string> stringMember(const Json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return fail(std::string("signed message: ") + key + " missing");
        return std::string();
    }
    if (!it->is_string()) return fail(std::string("signed message: ") + key + " must be a string");
    return it->get<std::string>();
}

}  // namespace

bool isSignedText(std::string_view plain) { return plain.starts_with(kMarker); }

// Kind "job" with content "{}" gives "korvane-trust-v1 job\n{}". The space after the version,
// where the marker has a newline, keeps these bytes from passing isSignedText.
std::string signedBytes(std::string_view kind, std::string_view content) {
    std::string out = "korvane-trust-v1 ";
    out.append(kind);
    out += '\n';
    out.append(content);
    return out;
}

std::string hmacSHA256(std::string_view key, std::string_view data) {
    unsigned char out[32];
    size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &len) ||
        len != sizeof out) {
        ossl::clearErrors();
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out), len);
}

Result<std::string> encodeSigned(std::string_view kind, std::string_view content, std::string_view signingPriv,
                                 std::string_view macKey) {
    const std::string covered = signedBytes(kind, content);
    auto sig = signMessage(signingPriv, covered);
    if (!sig) return failWrap("sign: %w", sig.error());
    Json j = Json::object();
    j["kind"] = std::string(kind);
    // Stored as a string, not a nested object, so it comes back byte for byte; serialising it anew
    // could change the spacing or key order and break the signature.
    j["content"] = std::string(content);
    j["sig"] = *sig;
    if (!macKey.empty()) {
        const std::string mac = hmacSHA256(macKey, covered);
        if (mac.empty()) return fail("HMAC-SHA256 failed");
        j["mac"] = base64Encode(mac);
    }
    std::string text = jsonCompact(j);
    // Measured after JSON escaping, which lengthens the content: each quote in it takes two bytes
    // here.
    if (kMarker.size() + text.size() > maxSignedText) return fail("signed message too long");
    return std::string(kMarker) + text;
}

Result<signedMessage> decodeSigned(std::string_view plain) {
    if (plain.size() > maxSignedText) return fail("signed message too long");
    if (!isSignedText(plain)) return fail("not a signed message");
    auto parsed = parseJSONStrict(plain.substr(kMarker.size()));
    if (!parsed) return failWrap("signed message: %w", parsed.error());
    if (!parsed->is_object()) return fail("signed message: not an object");
    signedMessage m;
    auto kind = stringMember(*parsed, "kind", true);
    auto content = stringMember(*parsed, "content", true);
    auto sig = stringMember(*parsed, "sig", true);
    auto mac = stringMember(*parsed, "mac", false);
    if (!kind) return std::unexpected(kind.error());
    if (!content) return std::unexpected(content.error());
    if (!sig) return std::unexpected(sig.error());
    if (!mac) return std::unexpected(mac.error());
    bool known = false;
    for (auto k : kKinds) known |= *kind == k;
    if (!known) return fail("signed message: unknown kind");
    // Parsed only to check its form; the message keeps the original string, since the signature
    // covers that.
    auto inner = parseJSONStrict(*content);
    if (!inner || !inner->is_object()) return fail("signed message: content is not a JSON object");
    m.kind = std::move(*kind);
    m.content = std::move(*content);
    m.sig = std::move(*sig);
    m.mac = std::move(*mac);
    return m;
}

bool verifySigned(const signedMessage& m, std::string_view signerPub) {
    return !signerPub.empty() && verifySignature(signerPub, signedBytes(m.kind, m.content), m.sig);
}

bool verifyMac(const signedMessage& m, std::string_view macKey) {
    // Without this, a message with no MAC would go on to the comparison.
    if (macKey.empty() || m.mac.empty()) return false;
    auto given = base64Decode(m.mac);
    if (!given) return false;
    return constantTimeEqual(*given, hmacSHA256(macKey, signedBytes(m.kind, m.content)));
}

}  // namespace korvane
