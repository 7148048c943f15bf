/*
 * Checks that masking hides empty and ten-character tokens whole, and from eleven characters shows
 * just four at each end.
 */
#include <gtest/gtest.h>

#include "app/token_mask.hpp"

namespace korvane {
namespace {

TEST(TokenMask, NeverShowsTheWholeToken) {
    EXPECT_EQ(maskToken(""), "••••");
    EXPECT_EQ(maskToken("0123456789"), "••••");
    EXPECT_EQ(maskToken("0123456789a"), "0123••••••789a (11 chars)");
    EXPECT_EQ(maskToken(std::string(64, 'x')).find(std::string(5, 'x')), std::string::npos);
}

}  // namespace
}  // namespace korvane
