// QR codes of texts: the symbol's level and the errors.
#include <gtest/gtest.h>

#include <string>

#include "app/core/qr_code.hpp"

namespace korvane {
namespace {

// The level is in the format information beside the top-left finder: its two
// highest bits, masked with 0b10, sit at (8,0) and (8,1); for level M (0b00)
// that is dark then light, unlike any other level.
TEST(QrCode, IsOfLevelMAndGrowsWithItsText) {
    auto small = qrEncode("https://relay.example:8788/app/#invite=korvane2.abc");
    auto large = qrEncode("https://relay.example:8788/app/#invite=korvane2." + std::string(600, 'A'));
    ASSERT_TRUE(small) << small.error().message();
    ASSERT_TRUE(large) << large.error().message();
    for (const qrMatrix* m : {&*small, &*large}) {
        EXPECT_EQ((m->size - 17) % 4, 0) << m->size;  // a real version's side
        EXPECT_EQ(m->dark.size(), size_t(m->size) * size_t(m->size));
        EXPECT_TRUE(m->at(0, 8));
        EXPECT_FALSE(m->at(1, 8));
        // The finder's corner and its light separator.
        EXPECT_TRUE(m->at(0, 0));
        EXPECT_FALSE(m->at(7, 0));
    }
    EXPECT_GT(large->size, small->size);
}

TEST(QrCode, RefusesAnEmptyTextAndOneNoSymbolHolds) {
    auto empty = qrEncode("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "a QR code needs a text");
    // Version 40 at level M holds 2331 bytes in 8-bit mode; digits, which
    // numeric mode would pack into far fewer bits, are bytes here as well.
    EXPECT_TRUE(qrEncode(std::string(2331, 'x')));
    for (char c : {'x', '1'}) {
        auto tooLong = qrEncode(std::string(2332, c));
        ASSERT_FALSE(tooLong) << c;
        EXPECT_EQ(tooLong.error().message(), "the text is too long for a QR code");
    }
}

}  // namespace
}  // namespace korvane
