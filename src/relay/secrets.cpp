/*
 * Makes the relay's random identifiers, tokens and pairing codes, and hashes and compares byte
 * strings. The makers all draw from randomBytes and differ in length and encoding; a failed draw
 * is passed on as an error, never as a weaker value.
 */
#include "relay/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.hpp"
#include "base/hex.hpp"

namespace korvane::relay {

Result<std::string> randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return fail("random source failed");
    return out;
}

// The length counts bytes, so the text has 2n hex digits.
Result<std::string> randomHexID(size_t n) {
    auto b = randomBytes(n);
    if (!b) return fail(b.error());
    return hexEncode(*b);
}

Result<std::string> newDeviceToken() {
    auto b = randomBytes(32);
    if (!b) return fail(b.error());
    return base64URLEncode(*b);
}

// Sixteen symbols of 5 bits give 80 random bits, written as four groups of four.
Result<std::string> newPairingCode() {
    // Crockford's 32 symbols (no I, L, O, U), so each random byte's low five
    // bits pick one without bias.
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static_assert(sizeof(alphabet) - 1 == 32);
    auto b = randomBytes(16);
    if (!b) return fail(b.error());
    std::string code;
    for (size_t i = 0; i < b->size(); ++i) {
        if (i > 0 && i % 4 == 0) code += '-';
        // A byte of 42 gives 42 & 31 = 10, the symbol 'A'.
        code += alphabet[static_cast<unsigned char>((*b)[i]) & 31];
    }
    return code;
}

// Returns the 32 raw digest bytes, not hex.
std::string sha256(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // A length mismatch returns at once; only the contents are compared in constant time.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane::relay
