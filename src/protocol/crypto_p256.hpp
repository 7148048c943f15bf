// P-256 keys in the byte forms that the sealed-message format uses: 32-byte
// big-endian scalars and 65-byte uncompressed points.
#pragma once

#include <array>
#include <string_view>

#include "base/result.hpp"
#include "protocol/crypto_ossl.hpp"

namespace korvane::p256 {

inline constexpr size_t kScalarSize = 32;
inline constexpr size_t kPointSize = 65;

using Scalar = ossl::Secret<kScalarSize>;
using PointBytes = std::array<uint8_t, kPointSize>;

// A private scalar: exactly 32 bytes that, read big-endian, lie in 1..n-1.
Result<ossl::Bn> privateKey(const ossl::Algorithms& a, std::string_view bytes);

// A public point: only the 65-byte uncompressed encoding of a point on the curve.
Result<ossl::Point> publicKey(const ossl::Algorithms& a, std::string_view bytes, BN_CTX* bn);

// A fresh private scalar from the secure random source.
Status randomScalar(const ossl::Algorithms& a, Scalar& out);

// The uncompressed encoding of k·G.
Result<PointBytes> publicBytes(const ossl::Algorithms& a, const BIGNUM* k, BN_CTX* bn);

// The X coordinate of k·peer, 32 bytes big-endian.
Status sharedSecret(const ossl::Algorithms& a, const BIGNUM* k, const EC_POINT* peer, BN_CTX* bn, ossl::Secret<32>& out);

}  // namespace korvane::p256
