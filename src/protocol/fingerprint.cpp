#include <openssl/evp.h>

#include "base/hex.hpp"
#include "protocol/crypto.hpp"
#include "protocol/crypto_ossl.hpp"

namespace korvane {

std::string CertFingerprintSHA256(std::string_view der) {
    auto a = ossl::algorithms();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-256 over bytes in memory fails only when OpenSSL itself is broken;
    // an empty pin then matches nothing.
    if (!a || EVP_Digest(der.data(), der.size(), digest, &len, (*a)->sha256, nullptr) != 1) {
        ossl::clearErrors();
        return {};
    }
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace korvane
