// The decoders of trust version 1 on arbitrary bytes: DecodeInvite on the
// text and behind a valid prefix (so the JSON reader is reached), and
// decodeSigned and every content decoder behind the marker. Whatever decodes
// must encode back to something that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "protocol/invite.hpp"
#include "protocol/signed_content.hpp"
#include "protocol/signed_message.hpp"

namespace {

using namespace korvane;

void checkInvite(std::string_view text) {
    auto inv = DecodeInvite(text);
    if (!inv) return;
    auto again = DecodeInvite(inv->Encode());
    if (!again || !(again->Bundle == inv->Bundle) || again->HomeKey != inv->HomeKey || again->Secret != inv->Secret ||
        again->Expires != inv->Expires)
        std::abort();
}

template <class C>
void checkContent(std::string_view text) {
    C c;
    if (!decodeContent(text, c)) return;
    C again;
    if (!decodeContent(encodeContent(c), again)) std::abort();
    if (encodeContent(again) != encodeContent(c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    checkInvite(in);
    checkInvite("korvane2." + base64URLEncode(in));
    if (auto m = decodeSigned("korvane-trust-v1\n" + std::string(in))) {
        if (m->kind.empty() || m->content.empty()) std::abort();
        (void)verifySigned(*m, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        (void)verifyMac(*m, "k");
    }
    checkContent<signedJob>(in);
    checkContent<signedAnswer>(in);
    checkContent<signedProgress>(in);
    checkContent<signedIntro>(in);
    checkContent<signedCancel>(in);
    return 0;
}
