/*
 * Checks Time against written instants: RFC 3339 text parsed and printed again, nanosecond
 * arithmetic, offsets and the system clock. Parsing and printing test each other, with fixed Unix
 * seconds as an independent anchor, so a mistake mirrored in both directions still shows. The
 * now() test compares the value with its own text instead of literals.
 */
#include "base/timefmt.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace korvane {
namespace {

// The zero time is midnight UTC on 1 January of year 1, 719162 days before the Unix epoch: times
// 86400 that is the 62135596800 seconds below. One nanosecond less borrows from the seconds and
// lands in year 0.
TEST(Time, ZeroTimeIsYearOne) {
    Time zero;
    EXPECT_TRUE(zero.isZero());
    EXPECT_EQ(zero.rfc3339(), "0001-01-01T00:00:00Z");
    auto parsed = Time::parseRFC3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->isZero());
    EXPECT_EQ(*parsed, zero);
    EXPECT_EQ(zero.unixSeconds(), -62135596800);
    EXPECT_FALSE(zero.addNanos(1).isZero());
    EXPECT_EQ(zero.addNanos(-1).rfc3339(), "0000-12-31T23:59:59.999999999Z");
    // An instant written at another offset is still the zero time.
    EXPECT_TRUE(Time::parseRFC3339("0001-01-01T02:00:00+02:00")->isZero());
}

TEST(Time, RoundTripsRFC3339) {
    // Each text is already in the form rfc3339() writes, with no trailing zeros and Z for a zero
    // offset, so it must return unchanged. In -00:01 the sign has to survive a zero hour.
    const char* texts[] = {
        "2024-05-01T12:30:00Z",           "2024-05-01T12:30:00.123456789+02:00", "2024-05-01T12:30:00.5-07:30",
        "1999-12-31T23:59:59.000000001Z", "2000-02-29T00:00:00+14:00",           "1969-12-31T23:59:59.9Z",
        "1600-03-01T00:00:00-00:01",      "9999-12-31T23:59:59.999999999Z",
    };
    for (const char* text : texts) {
        auto t = Time::parseRFC3339(text);
        ASSERT_TRUE(t) << text << ": " << t.error().message();
        EXPECT_EQ(t->rfc3339(), text);
    }
}

TEST(Time, NormalisesWhatItWrites) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-05-01T12:30:00.120Z", "2024-05-01T12:30:00.12Z"},
        {"2024-05-01T12:30:00.000Z", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00+00:00", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00-00:00", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00.1234567891Z", "2024-05-01T12:30:00.123456789Z"},  // past nanoseconds: dropped
    };
    for (const auto& c : cases) EXPECT_EQ(Time::parseRFC3339(c.in)->rfc3339(), c.out) << c.in;
}

TEST(Time, OffsetsNameTheSameInstant) {
    auto a = *Time::parseRFC3339("2024-05-01T12:00:00+02:00");
    auto b = *Time::parseRFC3339("2024-05-01T10:00:00Z");
    EXPECT_TRUE(a.equal(b));
    EXPECT_FALSE(a == b);  // same instant, different offset
    EXPECT_EQ(a.utc().rfc3339(), "2024-05-01T10:00:00Z");
    EXPECT_EQ(b.withOffset(-(5 * 3600 + 30 * 60)).rfc3339(), "2024-05-01T04:30:00-05:30");

    auto t = *Time::parseRFC3339("1970-01-01T01:00:01.5+01:00");
    EXPECT_EQ(t.unixSeconds(), 1);
    EXPECT_EQ(t.unixNanos(), 1'500'000'000);
    // The fraction counts forward from an earlier second: -1 ns is second -1 plus 999999999 ns.
    EXPECT_EQ(Time::fromUnixNanos(-1).rfc3339(), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(Time::fromUnixNanos(1'714'566'600'250'000'000, 3600).rfc3339(), "2024-05-01T13:30:00.25+01:00");

    auto later = t.addNanos(2'750'000'000);
    EXPECT_EQ(later.nanosSince(t), 2'750'000'000);
    EXPECT_EQ(t.nanosSince(later), -2'750'000'000);
    EXPECT_TRUE(t.before(later));
    EXPECT_TRUE(later.after(t));
    // Saturates rather than wrapping around.
    EXPECT_EQ(Time().unixNanos(), std::numeric_limits<int64_t>::min());
    // An int64_t of nanoseconds reaches about 292 years, far less than the 1969 years back to year
    // 1.
    EXPECT_EQ(t.nanosSince(Time()), std::numeric_limits<int64_t>::max());
}

TEST(Time, RejectsBadTexts) {
    // Many entries miss by one detail: +024 could pass a lenient integer parser, 20240-5-01 has
    // its first hyphen one place late, and 1900 is divisible by 4 yet no leap year.
    const char* bad[] = {
        "",
        "2024-05-01",
        "2024-05-01T12:30:00",   // no zone
        "2024-05-01 12:30:00Z",  // space for T
        "2024-05-01t12:30:00Z",
        "2024-05-01T12:30:00z",
        "2024-05-01T12:30:00ZZ",
        "2024-05-01T12:30:00.Z",  // fraction without digits
        "2024-05-01T12:30:00,5Z",
        "2024-13-01T00:00:00Z",
        "2024-00-01T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:30:60Z",  // leap seconds are not accepted
        "2024-05-01T12:30:00+24:00",
        "2024-05-01T12:30:00+02:60",
        "2024-05-01T12:30:00+0200",
        "2024-05-01T12:30:00+02:00:00",
        "+024-05-01T12:30:00Z",
        "20240-5-01T12:30:00Z",
        "2024-05-01T1a:30:00Z",
    };
    for (const char* text : bad) {
        auto t = Time::parseRFC3339(text);
        EXPECT_FALSE(t) << text;
        if (!t) {
            EXPECT_NE(t.error().message().find("parsing time"), std::string::npos);
        }
    }
}

TEST(Time, NowCarriesTheLocalOffset) {
    Time now = Time::now();
    EXPECT_FALSE(now.isZero());
    EXPECT_GT(now.unixSeconds(), 1'700'000'000);
    const std::string text = now.rfc3339();
    // The clock and log stamp show the same local wall time that the RFC 3339
    // text carries, since now() holds the system's own offset.
    EXPECT_EQ(now.clock(), text.substr(11, 8));
    EXPECT_TRUE(std::regex_match(now.clock(), std::regex(R"(\d\d:\d\d:\d\d)")));
    // The fixed-width text has the year at 0, month at 5, day at 8 and time at 11.
    EXPECT_EQ(now.logStamp(),
              text.substr(0, 4) + "/" + text.substr(5, 2) + "/" + text.substr(8, 2) + " " + text.substr(11, 8));
    auto back = Time::parseRFC3339(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->unixSeconds(), now.unixSeconds());
    // The text holds the offset in whole minutes, so leftover seconds are cut: 3630 would come
    // back as 3600.
    EXPECT_EQ(back->offsetSeconds(), now.offsetSeconds() / 60 * 60);
}

}  // namespace
}  // namespace korvane
