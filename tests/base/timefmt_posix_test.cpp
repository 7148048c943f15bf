// Local-time conversion under a fixed, non-zero zone; POSIX lets the test set
// its own zone through TZ.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/timefmt.hpp"

namespace korvane {
namespace {

class FixedZone : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "IST-05:30", 1);  // 5 h 30 min east of UTC, no summer time
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(FixedZone, LocalTextsUseTheSystemZone) {
    EXPECT_EQ(Time::now().offsetSeconds(), 5 * 3600 + 30 * 60);
    // clock() shows the system's local time whatever offset the value carries.
    auto t = *Time::parseRFC3339("2024-05-01T23:45:10.9-07:00");
    EXPECT_EQ(t.clock(), "12:15:10");
    EXPECT_EQ(t.logStamp(), "2024/05/02 12:15:10");
    EXPECT_EQ(Time().clock(), "05:30:00");
    EXPECT_TRUE(Time::now().rfc3339().ends_with("+05:30"));
}

}  // namespace
}  // namespace korvane
