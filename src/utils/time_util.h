// Wall-clock and monotonic readings, local-midnight arithmetic and date strings in the
// device's local time zone. Stateless; any thread.
#ifndef VANTRIX_UTILS_TIME_UTIL_H
#define VANTRIX_UTILS_TIME_UTIL_H

#include <cstdint>
#include <string>

namespace android {
namespace Vantrix {

// The length of a day and of an hour in seconds (days here are calendar days of 24 hours;
// local midnight comes from GetZeroTimestampSec).
inline constexpr uint64_t kSecondsPerDay = 86400;
inline constexpr uint64_t kSecondsPerHour = 3600;

class TimeUtil {
  public:
    // Microseconds since the epoch from gettimeofday; 0 when the clock cannot be read.
    static uint64_t GetTimestampUS();
    static uint64_t GetTimestampSecond();
    // Monotonic nanoseconds; unaffected by changes of the wall clock.
    static uint64_t GetNanoSecondSinceSystemStart();
    // A span of seconds in nanoseconds or microseconds, and a time plus a span. Each stops at
    // the largest value instead of wrapping: a span too long for the clock is one that never
    // ends, never a short one.
    static uint64_t SecondsToNanos(uint64_t seconds);
    static uint64_t SecondsToMicros(uint64_t seconds);
    static uint64_t AddSaturated(uint64_t time, uint64_t span);
    // Local midnight at the start of today, in milliseconds since the epoch.
    static int64_t GetZeroTimestampMs();
    // Local midnight at the start of the day of `t`; values of 0 or below come back as
    // given; when the local fields are unavailable, midnight in a zone 8 hours east of UTC.
    static int64_t GetZeroTimestampSec(int64_t t);
    static int64_t GetCurrentTime();
    // `t` formatted with strftime; empty when the text would exceed 19 characters.
    static std::string GetTimeDateStr(int64_t t, const std::string &format);
    // The local time read by sscanf with `format` (year, month, day, hour, minute, second,
    // day of week, day of year in that order).
    static int64_t DateStrToTime(const std::string &text, const std::string &format);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_TIME_UTIL_H
