/*
 * Reads relay pins from text and makes them from a certificate's DER bytes; both kinds hash with
 * CertFingerprintSHA256, over the whole certificate or over its public key structure alone.
 */
#include "protocol/pin.hpp"

#include <openssl/x509.h>

#include "base/hex.hpp"
#include "protocol/crypto.hpp"
#include "protocol/crypto_ossl.hpp"

namespace korvane {

relayPin parsePin(std::string_view text) {
    relayPin p;
    if (text.starts_with(keyPinPrefix)) {
        p.form = pinForm::key;
        text.remove_prefix(keyPinPrefix.size());
    }
    p.digest = hexDecodePrefix(text);
    return p;
}

std::string certificatePinText(std::string_view der) { return CertFingerprintSHA256(der); }

std::string keyPinText(std::string_view der) {
    // d2i_X509 moves the pointer it is given, so it works on this local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) {
        ossl::clearErrors();
        return {};
    }
    // A null start makes i2d_X509_PUBKEY allocate the buffer, which is freed below once hashed.
    unsigned char* spki = nullptr;
    int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &spki);
    X509_free(x);
    if (len <= 0) {
        ossl::clearErrors();
        return {};
    }
    std::string out = std::string(keyPinPrefix) + CertFingerprintSHA256(std::string_view(
                                                      reinterpret_cast<const char*>(spki), static_cast<size_t>(len)));
    OPENSSL_free(spki);
    return out;
}

}  // namespace korvane
