// DecryptWith on arbitrary text and on arbitrary bytes in Base64, with a
// fixed private key or one taken from the input, and EncryptFor with an
// arbitrary recipient key. With the fixed key, only the seed corpus' genuine
// sealed text (and spellings of it that decode to the same bytes) can open,
// and it holds the empty text: anything else that opens is a forgery.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "protocol/crypto.hpp"

namespace {
// Recipient of the "empty" vector in tests/protocol/data/crypto_vectors.json,
// which tools/fuzz puts into the seed corpus.
constexpr std::string_view kPriv = "WpSKNz0iezplg7nJw6YGUd9aLpx8nmuYpcJDbr7sR2M=";

void mustNotOpen(const korvane::Result<std::string>& r) {
    if (r && !r->empty()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:  // the text as given
        mustNotOpen(korvane::DecryptWith(kPriv, rest));
        break;
    case 1:  // the bytes as a sealed message
        mustNotOpen(korvane::DecryptWith(kPriv, korvane::base64Encode(rest)));
        break;
    case 2: {  // a key of its own from the first 32 bytes, then a message
        const std::string_view key = rest.substr(0, 32);
        const std::string_view msg = rest.size() > 32 ? rest.substr(32) : std::string_view();
        (void)korvane::DecryptWith(korvane::base64Encode(key), korvane::base64Encode(msg));
        (void)korvane::PublicKeyFor(korvane::base64Encode(key));
        break;
    }
    default:  // the bytes as a recipient key
        (void)korvane::EncryptFor(korvane::base64Encode(rest), "x");
        break;
    }
    return 0;
}
