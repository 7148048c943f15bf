// The relay's TLS profile over an OpenSSL context, kept apart from the HTTP
// server (which reaches it through ssl::context::native_handle()) so that the
// profile is tested on its own and offers exactly the same to every client.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "base/result.hpp"

namespace korvane::relay {

// TLS 1.2 and 1.3 only. With TLS 1.2, only ECDHE key exchange with AEAD
// ciphers (AES-GCM, ChaCha20-Poly1305) in the server's order of preference;
// the curves X25519, P-256 and P-384; no TLS compression and no
// renegotiation. Overrides whatever the system's OpenSSL configuration set.
Status applyTLSProfile(SSL_CTX* ctx);

// The certificate chain and private key from PEM files; fails when the key
// does not belong to the certificate.
Status useCertificate(SSL_CTX* ctx, const std::string& certPath, const std::string& keyPath);

}  // namespace korvane::relay
