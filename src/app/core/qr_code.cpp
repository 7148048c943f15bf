#include "app/core/qr_code.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <string>

namespace korvane {

Result<qrMatrix> qrEncode(std::string_view text) {
    if (text.empty()) return fail("a QR code needs a text");
    // 8-bit data, so that a link's bytes go in as they are, whatever the
    // characters; version 0 lets the library pick the smallest symbol.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        if (errno == ERANGE) return fail("the text is too long for a QR code");
        return fail("the QR code could not be made");
    }
    qrMatrix m;
    m.size = code->width;
    m.dark.resize(size_t(m.size) * size_t(m.size));
    // The library's byte per module holds more than the colour; its lowest bit is dark.
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

}  // namespace korvane
