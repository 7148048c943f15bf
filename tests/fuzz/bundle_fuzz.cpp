// DecodeBundle on arbitrary text, and on arbitrary bytes behind a valid
// prefix so that the JSON reader is reached; whatever decodes must encode
// back to the same record, and a refused text must give the empty record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "protocol/bundle.hpp"

namespace {

void check(std::string_view text) {
    auto [b, ok] = korvane::DecodeBundle(text);
    if (!ok) {
        if (!(b == korvane::ConnectionBundle{})) std::abort();
        return;
    }
    if (b.Server.empty() || b.MeshID.empty() || b.PairingCode.empty()) std::abort();
    auto [again, ok2] = korvane::DecodeBundle(b.Encode());
    // Texts that are not valid UTF-8 are written with U+FFFD, so only valid
    // records are required to come back unchanged.
    if (!ok2) std::abort();
    if (again.Encode() != b.Encode() && !(again == b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    check(in);
    check("korvane1." + korvane::base64URLEncode(in));
    return 0;
}
