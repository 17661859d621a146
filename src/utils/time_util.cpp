#include "utils/time_util.h"

#include <sys/time.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

namespace android {
namespace Vantrix {
namespace {

// GetTimeDateStr formats into a buffer of this size, so at most 19 characters fit.
constexpr size_t kDateBufferSize = 20;
// Fallback zone of the midnight computation: eight hours east of UTC.
constexpr int64_t kFallbackZoneOffsetSec = 28800;

uint64_t MultiplySaturated(uint64_t value, uint64_t factor)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(value, factor, &product) ? UINT64_MAX : product;
}

}  // namespace

uint64_t TimeUtil::GetTimestampUS()
{
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t TimeUtil::GetTimestampSecond()
{
    return GetTimestampUS() / 1000000ULL;
}

uint64_t TimeUtil::GetNanoSecondSinceSystemStart()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t TimeUtil::SecondsToNanos(uint64_t seconds)
{
    return MultiplySaturated(seconds, 1000000000ULL);
}

uint64_t TimeUtil::SecondsToMicros(uint64_t seconds)
{
    return MultiplySaturated(seconds, 1000000ULL);
}

uint64_t TimeUtil::AddSaturated(uint64_t time, uint64_t span)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(time, span, &sum) ? UINT64_MAX : sum;
}

int64_t TimeUtil::GetZeroTimestampMs()
{
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return static_cast<int64_t>(now) * 1000;
    }
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    return static_cast<int64_t>(mktime(&local)) * 1000;
}

int64_t TimeUtil::GetZeroTimestampSec(int64_t t)
{
    if (t <= 0) {
        return t;
    }
    time_t value = static_cast<time_t>(t);
    struct tm local {};
    if (localtime_r(&value, &local) != nullptr) {
        local.tm_hour = 0;
        local.tm_min = 0;
        local.tm_sec = 0;
        time_t midnight = mktime(&local);
        if (midnight > 0) {
            return static_cast<int64_t>(midnight);
        }
    }
    // Computed without overflow even for the largest 64-bit inputs.
    constexpr int64_t kDay = static_cast<int64_t>(kSecondsPerDay);
    int64_t shifted = t / kDay + (t % kDay + kFallbackZoneOffsetSec) / kDay;
    return shifted * kDay - kFallbackZoneOffsetSec;
}

int64_t TimeUtil::GetCurrentTime()
{
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return static_cast<int64_t>(now);
    }
    return static_cast<int64_t>(mktime(&local));
}

std::string TimeUtil::GetTimeDateStr(int64_t t, const std::string &format)
{
    time_t value = static_cast<time_t>(t);
    struct tm local {};
    if (localtime_r(&value, &local) == nullptr) {
        return std::string();
    }
    char buffer[kDateBufferSize] = {0};
    size_t len = strftime(buffer, sizeof(buffer), format.c_str(), &local);
    if (len == 0) {
        return std::string();
    }
    return std::string(buffer, len);
}

int64_t TimeUtil::DateStrToTime(const std::string &text, const std::string &format)
{
    struct tm fields {};
    // The format comes from the caller's own code, never from outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    sscanf(text.c_str(), format.c_str(), &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
           &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &fields.tm_wday, &fields.tm_yday);
#pragma GCC diagnostic pop
    // Texts come from file names: a year or month near the int limits cannot be shifted
    // and names no representable time, as mktime reports it.
    if (fields.tm_mon < INT_MIN + 1 || fields.tm_year < INT_MIN + 1900) {
        return -1;
    }
    fields.tm_mon -= 1;
    fields.tm_year -= 1900;
    fields.tm_isdst = 0;
    return static_cast<int64_t>(mktime(&fields));
}

}  // namespace Vantrix
}  // namespace android
