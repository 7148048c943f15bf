/*
 * Converts between instants, calendar fields and text. A Time counts seconds from year 1, while
 * the calendar helpers work on days and seconds from 1970, so unixSeconds and fromUnix form the
 * bridge between the two. The stored offset never changes the instant; it is added just before
 * fields are split out and subtracted once parsed fields have been joined. rfc3339 uses that
 * stored offset, whereas clock and logStamp ask the system for its zone first.
 */
#include "base/timefmt.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/quote.hpp"

namespace korvane {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z (719162 days).
constexpr int64_t kUnixToInternal = 719162LL * 86400;

// Rounds toward negative infinity, where `/` truncates toward zero. One second before 1970,
// floorDiv(-1, 86400) is -1 and leaves 86399 seconds of that day, so remainders stay non-negative
// for the positive divisors used here.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Proleptic Gregorian calendar on days since 1970-01-01, valid for any year
// an int64 of days can reach (Howard Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // falls at the very end.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Months count from March = 0, and (153 * month + 2) / 5 gives the days before each: 0 for
    // March, 31 for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

// Calendar fields with month and day counted from 1; the offset already applied to them is not
// recorded.
struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
};

// The inverse of daysFromCivil, plus the time of day. An offset must be added to the seconds
// beforehand.
Civil civilFromUnix(int64_t unixSecs) {
    const int64_t days = floorDiv(unixSecs, 86400);
    const int64_t rem = unixSecs - days * 86400;
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Removes the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
    // 1 = 145999, which gives year 399 and not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    // Back from March = 0 to January = 1: 0 to 9 become 3 to 12, while 10 and 11 become 1 and 2 of
    // the following calendar year, hence the year's correction below.
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2);
    c.hour = int(rem / 3600);
    c.minute = int(rem / 60 % 60);
    c.second = int(rem % 60);
    return c;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `month` must be within 1..12, as it indexes the table unchecked.
int daysIn(int month, int64_t year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// The system's UTC offset at that instant, in seconds east; false when the
// C runtime cannot place the instant (Windows refuses dates before 1970).
bool systemOffsetAt(int64_t unixSecs, int32_t& offset) {
    // The range test keeps the cast from changing the value where time_t is narrower. `offset` is
    // written only on success, so a caller's default survives a refusal.
    if (unixSecs < std::numeric_limits<time_t>::min() || unixSecs > std::numeric_limits<time_t>::max()) return false;
    const time_t t = static_cast<time_t>(unixSecs);
    std::tm lt{};
#ifdef _WIN32
    if (localtime_s(&lt, &t) != 0) return false;
#else
    if (localtime_r(&t, &lt) == nullptr) return false;
#endif
    // Reads the local fields as though they were UTC; the distance to the true instant is the
    // offset. Local 14:00 at 12:00Z gives 7200.
    const int64_t local = daysFromCivil(int64_t(lt.tm_year) + 1900, lt.tm_mon + 1, lt.tm_mday) * 86400 +
                          lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    offset = static_cast<int32_t>(local - unixSecs);
    return true;
}

// Parses exactly the digits of `s` into a number between lo and hi.
bool parseField(std::string_view s, int lo, int hi, int& out) {
    // There is no overflow check: callers pass two or four digits. `out` is set only on success.
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

Time Time::fromUnix(int64_t seconds, int32_t nanos, int32_t offsetSeconds) {
    // Normalising the nanoseconds first keeps out-of-range values meaningful.
    seconds += floorDiv(nanos, kNanosPerSecond);
    // Leaves 0..999999999, which comparisons and formatting rely on: 0 seconds and -1 nanos become
    // -1 seconds and 999999999 nanos.
    nanos = int32_t(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
    Time t;
    t.secs_ = seconds + kUnixToInternal;
    t.nanos_ = nanos;
    t.offset_ = offsetSeconds;
    return t;
}

Time Time::fromUnixNanos(int64_t nanos, int32_t offsetSeconds) {
    const int64_t secs = floorDiv(nanos, kNanosPerSecond);
    return fromUnix(secs, int32_t(nanos - secs * kNanosPerSecond), offsetSeconds);
}

Time Time::now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    Time t = fromUnixNanos(ns);
    // Stays 0 when the system gives no offset, so the time is then shown in UTC.
    int32_t off = 0;
    if (systemOffsetAt(t.unixSeconds(), off)) t.offset_ = off;
    return t;
}

int64_t Time::unixSeconds() const { return secs_ - kUnixToInternal; }

int64_t Time::unixNanos() const {
    // The product can exceed int64, so it is formed in 128 bits and clamped afterwards.
    const __int128 v = static_cast<__int128>(unixSeconds()) * kNanosPerSecond + nanos_;
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

Time Time::withOffset(int32_t offsetSeconds) const {
    Time t = *this;
    t.offset_ = offsetSeconds;
    return t;
}

Time Time::addNanos(int64_t nanos) const {
    Time t = *this;
    const int64_t secs = floorDiv(nanos, kNanosPerSecond);
    // Both parts are within 0..999999999, so at most one second carries over. Adding -300000000 to
    // a stored 200000000 takes one second off and leaves 900000000.
    int64_t ns = int64_t(nanos_) + (nanos - secs * kNanosPerSecond);
    t.secs_ += secs + ns / kNanosPerSecond;
    t.nanos_ = int32_t(ns % kNanosPerSecond);
    return t;
}

int64_t Time::nanosSince(const Time& other) const {
    const __int128 v = static_cast<__int128>(secs_ - other.secs_) * kNanosPerSecond + (nanos_ - other.nanos_);
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

std::string Time::rfc3339() const {
    const Civil c = civilFromUnix(unixSeconds() + offset_);
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month,
                          c.day, c.hour, c.minute, c.second);
    std::string out(buf, size_t(n));
    if (nanos_ != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%09d", nanos_);
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        // Trimming turns ".120000000" into ".12"; a non-zero digit is present, so the loop stops
        // before the point.
        out += f;
    }
    if (offset_ == 0) {
        out += 'Z';
    } else {
        // Whole minutes only, as RFC 3339 has no seconds in an offset.
        int32_t minutes = offset_ / 60;
        const char sign = minutes < 0 ? '-' : '+';
        // The sign is taken off before the split, so an offset of -19800 seconds is -330 minutes
        // and prints as "-05:30".
        if (minutes < 0) minutes = -minutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, int(minutes / 60), int(minutes % 60));
        out += buf;
    }
    return out;
}

Result<Time> Time::parseRFC3339(std::string_view text) {
    const auto bad = [&](const char* why) { return fail("parsing time " + quote(text) + ": " + why); };
    const std::string_view s = text;
    // The shortest accepted form, "2024-05-01T12:30:00Z", has 20 bytes; this test also keeps the
    // fixed positions read below in bounds.
    if (s.size() < 20) return bad("too short");
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return bad("bad layout");
    int year, month, day, hour, minute, second;
    if (!parseField(s.substr(0, 4), 0, 9999, year)) return bad("bad year");
    if (!parseField(s.substr(5, 2), 1, 12, month)) return bad("month out of range");
    // Must follow the month and year checks, since daysIn needs a valid month and the year decides
    // on 29 February.
    if (!parseField(s.substr(8, 2), 1, daysIn(month, year), day)) return bad("day out of range");
    if (!parseField(s.substr(11, 2), 0, 23, hour)) return bad("hour out of range");
    if (!parseField(s.substr(14, 2), 0, 59, minute)) return bad("minute out of range");
    if (!parseField(s.substr(17, 2), 0, 59, second)) return bad("second out of range");

    std::string_view rest = s.substr(19);
    int32_t nanos = 0;
    if (!rest.empty() && rest[0] == '.') {
        size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        if (n == 1) return bad("missing fraction digits");
        // Digits past nanoseconds are dropped, not rounded.
        int64_t scale = kNanosPerSecond / 10;
        // Each digit weighs a tenth of the one before: ".12" gives 100000000 + 20000000. The scale
        // reaches 0 after nine digits, which ends the sum.
        for (size_t i = 1; i < n && scale > 0; ++i, scale /= 10) nanos += int32_t((rest[i] - '0') * scale);
        rest.remove_prefix(n);
    }

    int32_t offset = 0;
    if (rest != "Z") {
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return bad("bad time zone");
        int oh, om;
        if (!parseField(rest.substr(1, 2), 0, 23, oh) || !parseField(rest.substr(4, 2), 0, 59, om)) {
            return bad("time zone offset out of range");
        }
        offset = (oh * 60 + om) * 60;
        if (rest[0] == '-') offset = -offset;
    }

    const int64_t localSecs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Local time minus offset is UTC: 12:30 at +02:00 is stored as 10:30Z with the offset 7200
    // beside it.
    return fromUnix(localSecs - offset, nanos, offset);
}

namespace {

// The instant's local wall clock: the system's zone where the C runtime can
// place it, else the offset the time carries.
Civil localCivil(const Time& t) {
    // The carried offset is the fallback, which systemOffsetAt leaves untouched when it fails.
    int32_t off = t.offsetSeconds();
    systemOffsetAt(t.unixSeconds(), off);
    return civilFromUnix(t.unixSeconds() + off);
}

}  // namespace

// On a system at +02:00, 12:00Z reads "14:00:00" even if the time carries another offset.
std::string Time::clock() const {
    const Civil c = localCivil(*this);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    return buf;
}

std::string Time::logStamp() const {
    const Civil c = localCivil(*this);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld/%02d/%02d %02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return buf;
}

}  // namespace korvane
