// A QR code read back by a real decoder (zbarimg, Debian's zbar-tools): what
// a phone's camera would read from it is the text it was made from.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/core/qr_code.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

// The matrix as a grey-scale image, `scale` pixels a module, with its quiet zone.
std::string pgmOf(const qrMatrix& m, int scale) {
    const int side = (m.size + 2 * qrMatrix::quietZone) * scale;
    std::string out = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int py = 0; py < side; ++py)
        for (int px = 0; px < side; ++px) {
            const int x = px / scale - qrMatrix::quietZone, y = py / scale - qrMatrix::quietZone;
            const bool dark = x >= 0 && y >= 0 && x < m.size && y < m.size && m.at(x, y);
            out += char(dark ? 0 : 255);
        }
    return out;
}

TEST(QrCodeDecoded, ReadsBackAsItsText) {
    const std::string zbarimg = "/usr/bin/zbarimg";
    ASSERT_TRUE(std::filesystem::exists(zbarimg)) << "zbarimg missing: run tools/deps";
    const std::string invite = "korvane2.eyJzZXJ2ZXIiOiJodHRwczovL3JlbGF5LmV4YW1wbGUub3JnOjg3ODgiLCJtZXNoX2lkIjoi" +
                               std::string(420, 'Q') + "_-Zz09";
    const std::string texts[] = {
        "https://127.0.0.1:8788/app/#invite=" + invite,
        "https://relay.example.org/app/#invite=korvane2.a",
    };
    test::TempDir dir;
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto m = qrEncode(text);
        ASSERT_TRUE(m) << m.error().message();
        const auto file = dir / "code.pgm";
        test::writeFile(file, pgmOf(*m, 4));
        std::string out, errors;
        // Its complaints (no D-Bus here, say) apart from what it read.
        platform::processOptions apart;
        apart.errors = [&](std::string_view s) { errors += s; };
        auto rc = platform::runProcess(
            Context::withTimeout(std::chrono::seconds(30)), zbarimg,
            {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file.string()}, "",
            [&](std::string_view s) { out += s; }, apart);
        ASSERT_TRUE(rc) << rc.error().message();
        EXPECT_EQ(*rc, 0) << out << errors;
        EXPECT_EQ(out, text + "\n");
    }
}

}  // namespace
}  // namespace korvane
