// An instant with the UTC offset it was written in, able to hold year 1 (the
// "zero time" that marks a never-set field), written and read as RFC 3339.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

class Time {
public:
    // The zero time: 0001-01-01T00:00:00Z.
    Time() = default;

    // The current instant, carrying the local UTC offset.
    static Time now();

    // An instant given as nanoseconds since 1970-01-01T00:00:00Z, shown at
    // `offsetSeconds` east of UTC.
    static Time fromUnixNanos(int64_t nanos, int32_t offsetSeconds = 0);
    // An instant given as seconds + nanoseconds since the Unix epoch.
    static Time fromUnix(int64_t seconds, int32_t nanos = 0, int32_t offsetSeconds = 0);

    // Reads RFC 3339 ("2024-05-01T12:30:00.123456789+02:00", "…Z"); the
    // fraction is optional and has 1..9 digits.
    static Result<Time> parseRFC3339(std::string_view text);

    bool isZero() const { return secs_ == 0 && nanos_ == 0; }

    // RFC 3339 with the fraction trimmed of trailing zeros (none when zero) and
    // the stored offset, "Z" for UTC.
    std::string rfc3339() const;

    // Local wall clock "hh:mm:ss".
    std::string clock() const;
    // Local "yyyy/mm/dd hh:mm:ss", the process logger's prefix.
    std::string logStamp() const;

    // Seconds since 1970-01-01T00:00:00Z (negative before).
    int64_t unixSeconds() const;
    // Nanoseconds since the Unix epoch; saturates outside about 1678..2262.
    int64_t unixNanos() const;

    int32_t offsetSeconds() const { return offset_; }
    // The same instant shown in UTC or at another offset.
    Time utc() const { return withOffset(0); }
    Time withOffset(int32_t offsetSeconds) const;

    // Whole seconds and nanoseconds later (negative for earlier).
    Time addNanos(int64_t nanos) const;
    // Nanoseconds from `other` to this instant; saturates at the int64 range.
    int64_t nanosSince(const Time& other) const;

    // Same instant (offsets may differ).
    bool equal(const Time& o) const { return secs_ == o.secs_ && nanos_ == o.nanos_; }
    bool before(const Time& o) const { return secs_ < o.secs_ || (secs_ == o.secs_ && nanos_ < o.nanos_); }
    bool after(const Time& o) const { return o.before(*this); }
    // Same instant and same offset.
    bool operator==(const Time& o) const = default;

private:
    // Seconds since 0001-01-01T00:00:00Z, the nanoseconds within, and the offset east of UTC.
    int64_t secs_ = 0;
    int32_t nanos_ = 0;
    int32_t offset_ = 0;
};

}  // namespace korvane
