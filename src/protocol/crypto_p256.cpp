/*
 * Turns P-256 key bytes into OpenSSL objects and back, and does the scalar multiplications behind
 * public keys and key agreement. Raw bytes enter through privateKey and publicKey, whose length,
 * range and curve checks the later calls rely on. A failed OpenSSL call clears the thread's error
 * queue before its error is returned. No state is kept between calls: the caller passes in the
 * algorithms and the BN_CTX.
 */
#include "protocol/crypto_p256.hpp"

#include <openssl/rand.h>

namespace korvane::p256 {
namespace {

const char* const kBadPrivate = "invalid P-256 private key";
const char* const kBadPublic = "invalid P-256 public key";

// 1 <= s <= n-1 for a big-endian scalar, without branching on its bytes.
bool inRange(const ossl::Algorithms& a, const uint8_t* s) {
    // The first differing byte settles the order: with 3 against 5 there, lt and decided become 1,
    // and ~decided then masks out later bytes. If s equals n, no byte decides, lt stays 0 and s is
    // refused.
    unsigned nonZero = 0;
    int lt = 0, decided = 0;  // lexicographic s < n
    for (size_t i = 0; i < kScalarSize; i++) {
        const int x = s[i], y = a.p256Order[i];
        nonZero |= static_cast<unsigned>(x);
        const int less = x<y, greater = x> y;
        lt |= less & ~decided;
        decided |= less | greater;
    }
    return nonZero != 0 && lt == 1;
}

ossl::Bn toBn(const uint8_t* s) {
    ossl::Bn k(BN_new());
    if (!k) return k;
    // Set before the secret is loaded, so that OpenSSL picks its constant-time paths for this
    // number where it has them.
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    if (!BN_bin2bn(s, static_cast<int>(kScalarSize), k.get())) k.reset();
    return k;
}

}  // namespace

Result<ossl::Bn> privateKey(const ossl::Algorithms& a, std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    // The length test must come first, because inRange reads 32 bytes whatever the view holds.
    if (bytes.size() != kScalarSize || !inRange(a, s)) return fail(kBadPrivate);
    ossl::Bn k = toBn(s);
    if (!k) {
        ossl::clearErrors();
        return fail(kBadPrivate);
    }
    return k;
}

Result<ossl::Point> publicKey(const ossl::Algorithms& a, std::string_view bytes, BN_CTX* bn) {
    // The leading 0x04 check also keeps out compressed (02/03) and hybrid
    // (06/07) encodings, which OpenSSL would otherwise accept.
    if (bytes.size() != kPointSize || static_cast<uint8_t>(bytes[0]) != 0x04) return fail(kBadPublic);
    ossl::Point p(EC_POINT_new(a.p256));
    if (!p || !EC_POINT_oct2point(a.p256, p.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bn) ||
        EC_POINT_is_on_curve(a.p256, p.get(), bn) != 1 || EC_POINT_is_at_infinity(a.p256, p.get())) {
        ossl::clearErrors();
        return fail(kBadPublic);
    }
    return p;
}

Status randomScalar(const ossl::Algorithms& a, Scalar& out) {
    // Rejection sampling: n is so close to 2^256 that a retry is practically
    // never needed, yet the result is exactly uniform over 1..n-1.
    for (int attempt = 0; attempt < 64; attempt++) {
        if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) {
            ossl::clearErrors();
            return fail("secure random source failed");
        }
        // A rejected draw needs no cleanup: the next attempt overwrites all 32 bytes.
        if (inRange(a, out.data())) return {};
    }
    return fail("secure random source failed");
}

Result<PointBytes> publicBytes(const ossl::Algorithms& a, const BIGNUM* k, BN_CTX* bn) {
    ossl::Point p(EC_POINT_new(a.p256));
    PointBytes out{};
    // The scalar sits in the generator's slot, giving k·G.
    if (!p || !EC_POINT_mul(a.p256, p.get(), k, nullptr, nullptr, bn) ||
        EC_POINT_point2oct(a.p256, p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), bn) != kPointSize) {
        ossl::clearErrors();
        return fail(kBadPrivate);
    }
    return out;
}

Status sharedSecret(const ossl::Algorithms& a, const BIGNUM* k, const EC_POINT* peer, BN_CTX* bn,
                    ossl::Secret<32>& out) {
    ossl::Point r(EC_POINT_new(a.p256));
    ossl::Bn x(BN_new());
    // Here k multiplies the peer point and the generator's slot is null. Infinity is refused
    // because it has no X coordinate. BN_bn2binpad pads on the left, so an X that fits in 31 bytes
    // still fills 32, starting with 00.
    if (!r || !x || !EC_POINT_mul(a.p256, r.get(), nullptr, peer, k, bn) || EC_POINT_is_at_infinity(a.p256, r.get()) ||
        !EC_POINT_get_affine_coordinates(a.p256, r.get(), x.get(), nullptr, bn) ||
        BN_bn2binpad(x.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
        ossl::clearErrors();
        return fail("P-256 key agreement failed");
    }
    return {};
}

}  // namespace korvane::p256
