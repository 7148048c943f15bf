/*
 * Makes the relay's random ids, device tokens and codes from randomBytes. When that fails, each
 * function hands the error back and no partial value.
 */
#include "relay/api/secrets.hpp"

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "protocol/bundle.hpp"

namespace korvane::relay {

Result<std::string> randomHexID(size_t n) {
    auto b = randomBytes(n);
    if (!b) return fail(b.error());
    // Two digits a byte: n = 16 gives 32 characters.
    return hexEncode(*b);
}

Result<std::string> newDeviceToken() {
    auto b = randomBytes(32);
    if (!b) return fail(b.error());
    return base64URLEncode(*b);
}

Result<std::string> newPairingCode() {
    // Crockford's 32 symbols (no I, L, O, U), so each random byte's low five
    // bits pick one without bias.
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static_assert(sizeof(alphabet) - 1 == 32);
    auto b = randomBytes(16);
    if (!b) return fail(b.error());
    std::string code;
    for (size_t i = 0; i < b->size(); ++i) {
        // Dashes go in before symbols 4, 8 and 12, so 16 symbols make 19 characters.
        if (i > 0 && i % 4 == 0) code += '-';
        // Byte 234, for example, keeps 10 and picks 'A'.
        code += alphabet[static_cast<unsigned char>((*b)[i]) & 31];
    }
    return code;
}

Result<std::string> newAgentCode(const std::string& pairingCode) {
    auto secret = newPairingCode();
    if (!secret) return fail(secret.error());
    return pairingCode + agentCodeSeparator + *secret;
}

}  // namespace korvane::relay
