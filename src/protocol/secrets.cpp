/*
 * Wraps OpenSSL's random source, SHA-256 and constant-time comparison for std::string values.
 */
#include "protocol/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace korvane {

Result<std::string> randomBytes(size_t n) {
    std::string out(n, '\0');
    // n = 0 gives an empty string without touching the random source.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return fail("random source failed");
    return out;
}

std::string sha256(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // Unequal lengths return at once, so the time taken depends on the lengths, though not on the
    // contents.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane
