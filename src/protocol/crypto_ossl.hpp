// OpenSSL plumbing shared by the sealing code: owning handles, and the
// algorithm objects fetched once per process (OpenSSL 3 is slow when it looks
// algorithms up by name on every call).
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace korvane::ossl {

struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct BnClearFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct PointClearFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using Point = std::unique_ptr<EC_POINT, PointClearFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// A fixed-size buffer for secrets that wipes itself when it goes away.
template <size_t N>
struct Secret {
    std::array<uint8_t, N> b{};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(b.data(), N); }
    uint8_t* data() { return b.data(); }
    const uint8_t* data() const { return b.data(); }
    static constexpr size_t size() { return N; }
};

// Wipes a string that held secret bytes when the scope ends.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& s) : s_(s) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { OPENSSL_cleanse(s_.data(), s_.size()); }

private:
    std::string& s_;
};

// Algorithm objects shared read-only by every thread.
struct Algorithms {
    const EC_GROUP* p256 = nullptr;
    std::array<uint8_t, 32> p256Order{};  // big-endian
    const EVP_CIPHER* aes256gcm = nullptr;
    EVP_KDF* hkdf = nullptr;
    const EVP_MD* sha256 = nullptr;
};

// The process-wide algorithms, fetched on first use, or why they are missing.
Result<const Algorithms*> algorithms();

// Drops whatever OpenSSL queued for this thread after a failed call, so that
// the queue does not grow and later calls do not see stale entries.
void clearErrors();

}  // namespace korvane::ossl
