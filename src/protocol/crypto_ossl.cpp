#include "protocol/crypto_ossl.hpp"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

namespace korvane::ossl {
namespace {

Result<const Algorithms*> fetchAll() {
    static Algorithms a;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!group) return fail("P-256 curve unavailable");
    a.p256 = group;
    if (BN_bn2binpad(EC_GROUP_get0_order(group), a.p256Order.data(), 32) != 32) return fail("P-256 curve unavailable");
    a.aes256gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!a.aes256gcm) return fail("AES-256-GCM unavailable");
    a.hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!a.hkdf) return fail("HKDF unavailable");
    a.sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!a.sha256) return fail("SHA-256 unavailable");
    return &a;
}

}  // namespace

Result<const Algorithms*> algorithms() {
    // Fetched once and kept for the life of the process; a failure is as
    // permanent as the OpenSSL build that caused it.
    static const Result<const Algorithms*> all = [] {
        auto r = fetchAll();
        if (!r) clearErrors();
        return r;
    }();
    return all;
}

void clearErrors() { ERR_clear_error(); }

}  // namespace korvane::ossl
