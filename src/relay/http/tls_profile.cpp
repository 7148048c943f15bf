#include "relay/http/tls_profile.hpp"

#include <openssl/err.h>

namespace korvane::relay {
namespace {

// The common "intermediate" profile without its DHE ciphers: every client
// that speaks TLS 1.2 has ECDHE, and finite-field DH only adds slow
// handshakes and parameters to keep strong. CBC ciphers are left out for
// their padding-oracle history (LUCKY13), RSA key exchange for its lack of
// forward secrecy. AES-128 leads: as strong as needed and the fastest with
// hardware AES; a client that lists ChaCha20 first (no hardware AES) gets it.
constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// Every TLS 1.3 suite is AEAD with forward secrecy; named anyway so that a
// system configuration cannot add the CCM ones.
constexpr const char* kTLS13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

// The newest OpenSSL error of this thread, emptying the queue.
std::string openSSLReason() {
    unsigned long code = 0, last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return "unknown reason";
    char buf[256];
    ERR_error_string_n(last, buf, sizeof buf);
    return buf;
}

}  // namespace

Status applyTLSProfile(SSL_CTX* ctx) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, 0) != 1)
        return fail("tls profile: protocol versions: " + openSSLReason());
    if (SSL_CTX_set_cipher_list(ctx, kTLS12Ciphers) != 1)
        return fail("tls profile: TLS 1.2 ciphers: " + openSSLReason());
    if (SSL_CTX_set_ciphersuites(ctx, kTLS13Suites) != 1)
        return fail("tls profile: TLS 1.3 suites: " + openSSLReason());
    if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) return fail("tls profile: groups: " + openSSLReason());
    // Compression before encryption leaks secrets through lengths (CRIME).
    // Renegotiation opens attacks (prefix injection, handshake floods by
    // clients) and no client of the relay needs it; TLS 1.3 dropped it.
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                 SSL_OP_PRIORITIZE_CHACHA);
    return {};
}

Status useCertificate(SSL_CTX* ctx, const std::string& certPath, const std::string& keyPath) {
    if (SSL_CTX_use_certificate_chain_file(ctx, certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return fail("cannot load the certificate and key " + certPath + ": " + openSSLReason());
    return {};
}

}  // namespace korvane::relay
