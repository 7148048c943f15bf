/*
 * Creates and uses Ed25519 keys held as Base64 text, and derives two digests of a public key for
 * comparison. Each call decodes its key text afresh through privateFrom or rawPublic, which accept
 * exactly 32 bytes, so nothing is cached between calls. The private text is only the seed; signing
 * and deriving the public key both rebuild the OpenSSL key from it.
 */
#include "protocol/identity_keys.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "protocol/crypto_ossl.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSigSize = 64;
// Hashed in front of the key so that the safety code shares no digits with keyFingerprint by
// construction. Changing a single character changes the code of every key.
constexpr char kCodeDomain[] = "korvane safety code v1\n";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

Result<Pkey> privateFrom(std::string_view privB64) {
    auto raw = base64Decode(privB64);
    if (!raw || raw->size() != kKeySize) return fail("invalid Ed25519 private key");
    // OpenSSL copies the seed into the key object, so the decoded bytes can be wiped on return.
    ossl::WipeOnExit wipe(*raw);
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(*raw), raw->size()));
    if (!k) {
        ossl::clearErrors();
        return fail("invalid Ed25519 private key");
    }
    return k;
}

Result<std::string> rawPublic(std::string_view pubB64) {
    auto raw = base64Decode(pubB64);
    if (!raw || raw->size() != kKeySize) return fail("invalid Ed25519 public key");
    return raw;
}

}  // namespace

Result<std::string> generateSigningKey() {
    // Any 32 bytes are a valid Ed25519 seed, so unlike a P-256 scalar this needs no range check or
    // retry.
    auto seed = randomBytes(kKeySize);
    if (!seed) return std::unexpected(seed.error());
    ossl::WipeOnExit wipe(*seed);
    return base64Encode(*seed);
}

Result<std::string> signingPublicKey(std::string_view privB64) {
    auto k = privateFrom(privB64);
    if (!k) return std::unexpected(k.error());
    uint8_t pub[kKeySize];
    size_t len = sizeof pub;
    // len goes in as the buffer's capacity and comes back as the number of bytes written.
    if (EVP_PKEY_get_raw_public_key(k->get(), pub, &len) != 1 || len != kKeySize) {
        ossl::clearErrors();
        return fail("invalid Ed25519 private key");
    }
    return base64Encode(std::string_view(reinterpret_cast<const char*>(pub), len));
}

Result<std::string> signMessage(std::string_view privB64, std::string_view message) {
    auto k = privateFrom(privB64);
    if (!k) return std::unexpected(k.error());
    MdCtx ctx(EVP_MD_CTX_new());
    uint8_t sig[kSigSize];
    size_t len = sizeof sig;
    // The digest argument stays null because Ed25519 does its own hashing; it also takes the whole
    // message in one call, not in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k->get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, bytes(message), message.size()) != 1 || len != kSigSize) {
        ossl::clearErrors();
        return fail("Ed25519 signing failed");
    }
    return base64Encode(std::string_view(reinterpret_cast<const char*>(sig), len));
}

bool verifySignature(std::string_view pubB64, std::string_view message, std::string_view sigB64) {
    auto pub = rawPublic(pubB64);
    auto sig = base64Decode(sigB64);
    if (!pub || !sig || sig->size() != kSigSize) return false;
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(*pub), pub->size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // Compared with 1 because OpenSSL reports errors as negative values, which would otherwise
    // count as true.
    const bool ok = k && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), bytes(*sig), sig->size(), bytes(message), message.size()) == 1;
    // Runs on success too; a rejected key or signature can leave entries in the queue.
    ossl::clearErrors();
    return ok;
}

std::string keyFingerprint(std::string_view pubB64) {
    auto raw = rawPublic(pubB64);
    // A malformed key gives an empty string, not an error.
    if (!raw) return {};
    return hexEncode(sha256(*raw));
}

std::string safetyCode(std::string_view pubB64) {
    auto raw = rawPublic(pubB64);
    if (!raw) return {};
    const std::string digest = sha256(std::string(kCodeDomain) + *raw);
    std::string code;
    for (int i = 0; i < 5; i++) {
        // Two digest bytes make one group, so the code uses the first ten. Bytes 27 15 (hex) are
        // 10005, which leaves 5 and prints as "0005". The casts stop a negative char from spoiling
        // the value.
        const unsigned v = (static_cast<uint8_t>(digest[2 * i]) << 8 | static_cast<uint8_t>(digest[2 * i + 1])) % 10000;
        char group[8];
        std::snprintf(group, sizeof group, "%04u", v);
        if (i) code += ' ';
        code += group;
    }
    return code;
}

}  // namespace korvane
