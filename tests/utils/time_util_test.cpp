#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "utils/time_util.h"

namespace {

using android::Vantrix::TimeUtil;

// Runs the body with TZ set, restoring the earlier zone afterwards.
class ZoneScope {
  public:
    explicit ZoneScope(const char *zone)
    {
        const char *old = getenv("TZ");
        if (old != nullptr) {
            mHad = true;
            mOld = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (mHad) {
            setenv("TZ", mOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool mHad = false;
    std::string mOld;
};

TEST(TimeUtilTest, WallClockReadingsAgree)
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    uint64_t us = TimeUtil::GetTimestampUS();
    uint64_t before = static_cast<uint64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    EXPECT_GE(us, before);
    EXPECT_LT(us - before, 5000000u);
    EXPECT_NEAR(static_cast<double>(TimeUtil::GetTimestampSecond()), us / 1e6, 2.0);
    EXPECT_NEAR(static_cast<double>(TimeUtil::GetCurrentTime()), us / 1e6, 2.0);
}

TEST(TimeUtilTest, MonotonicClockAdvances)
{
    uint64_t a = TimeUtil::GetNanoSecondSinceSystemStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint64_t b = TimeUtil::GetNanoSecondSinceSystemStart();
    EXPECT_GE(b - a, 2000000u);
}

TEST(TimeUtilTest, ZeroTimestampIsLocalMidnight)
{
    ZoneScope zone("Asia/Shanghai");
    // 2023-11-14 22:13:20 UTC is 2023-11-15 06:13:20 in Shanghai; midnight there is
    // 2023-11-14 16:00:00 UTC.
    EXPECT_EQ(TimeUtil::GetZeroTimestampSec(1700000000), 1699977600);
    EXPECT_EQ(TimeUtil::GetZeroTimestampSec(0), 0);
    EXPECT_EQ(TimeUtil::GetZeroTimestampSec(-5), -5);
    int64_t todayMs = TimeUtil::GetZeroTimestampMs();
    EXPECT_EQ(todayMs % 1000, 0);
    EXPECT_EQ(todayMs / 1000, TimeUtil::GetZeroTimestampSec(time(nullptr)));
    // Huge values must not crash.
    TimeUtil::GetZeroTimestampSec(INT64_MAX);
}

TEST(TimeUtilTest, TimeDateStrFormatsAndRefusesOverlongText)
{
    ZoneScope zone("UTC");
    EXPECT_EQ(TimeUtil::GetTimeDateStr(1700000000, "%Y%m%d%H%M%S"), "20231114221320");
    EXPECT_EQ(TimeUtil::GetTimeDateStr(1700000000, "%Y-%m-%d %H:%M:%S"), "2023-11-14 22:13:20");
    EXPECT_EQ(TimeUtil::GetTimeDateStr(1700000000, "%Y-%m-%d %H:%M:%S!"), "");
    EXPECT_EQ(TimeUtil::GetTimeDateStr(1700000000, ""), "");
    EXPECT_EQ(TimeUtil::GetTimeDateStr(-1, "%Y"), "1969");
}

TEST(TimeUtilTest, DateStrToTimeReadsLocalFields)
{
    ZoneScope zone("Asia/Shanghai");
    // 2023-01-02 03:04:05 in Shanghai is 2023-01-01 19:04:05 UTC.
    EXPECT_EQ(TimeUtil::DateStrToTime("2023-1-2-3:4:5", "%d-%d-%d-%d:%d:%d"), 1672599845);
    // Unreadable text leaves the fields 0; the result is whatever mktime makes of them.
    TimeUtil::DateStrToTime("garbage", "%d-%d-%d-%d:%d:%d");
}

// Years and months at the int limits (file names are outside input) name no time and must
// not overflow the field arithmetic.
TEST(TimeUtilTest, DateStrToTimeAtIntLimitsIsNoTime)
{
    const char *format = "%d-%d-%d-%d:%d:%d";
    EXPECT_EQ(TimeUtil::DateStrToTime("-2147483648-1-1", format), -1);
    EXPECT_EQ(TimeUtil::DateStrToTime("2024--2147483648-1", format), -1);
    TimeUtil::DateStrToTime("2147483647-2147483647-2147483647-2147483647:2147483647:2147483647",
                            format);
}

}  // namespace
