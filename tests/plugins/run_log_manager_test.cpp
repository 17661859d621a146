/*
 * Exercises the log-filter report of RunLogManager end to end against a fake logcat script placed
 * first in PATH. The fixture feeds the script's output, the properties and a quota file to the
 * plugin. LogFilterStatics then turns them into one event in the context and a delay for the next
 * run. Most tests call LogFilterStatics directly on the test thread, and the last one lets an
 * event loop drive it through OnLoad. The fixture must install the context before it creates a
 * plugin, and a plugin needs its looper before OnLoad.
 */
#include "plugins/run_log_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/event_loop.h"
#include "core/plat_ctx_gbl.h"
#include "fixtures/plugin_test_context.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/dev_info.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::DevInfo;
using android::Vantrix::Event;
using android::Vantrix::EventLoop;
using android::Vantrix::JsonUtil;
using android::Vantrix::PlatCtxGbl;
using android::Vantrix::RunLogManager;
using android::Vantrix::TimeUtil;
using vantrix_test::PluginTestContext;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedPathPrefix;
using vantrix_test::TempDir;

// The rows count only after the "Top PIDs" line, so "Total 1000/20 300/5" above it is no row, and
// the blank and column-title lines below it are skipped. In the first row 500 is TotalFilterLog,
// 20 TotalFilterCnt and 7 MaxFilterCnt.
constexpr const char *kStatistics =
    "size/num main system crash\n"
    "Total 1000/20 300/5\n"
    "Log Filter Top PIDs:\n"
    "\n"
    "  PID/UID   COMMAND LINE  TotalFilterLog TotalFilterCnt MaxFilterCnt MaxHappenTime\n"
    " 1234/1000 system_server 500 20 7 1700000000\n"
    "   77/10080 com.example.app 12 3 2 1700000100\n";

// Both sections carry the same number, so the result does not depend on which one the quota reader
// picks.
std::string Quota(uint32_t logStatic)
{
    std::string summary = "<Summary LogStatic=\"" + std::to_string(logStatic) + "\"/>";
    return "<EventQuota><Stable>" + summary + "</Stable><Dev>" + summary + "</Dev></EventQuota>";
}

class RunLogManagerTest : public testing::Test {
  protected:
    void SetUp() override
    {
        PlatCtxGbl::ReplaceContextForTesting(&ctx);
        DevInfo::ResetCacheForTesting();
        // A stand-in "logcat" that notes each run and prints the statistics.
        WriteStandIn(kStatistics);
        plugin = new RunLogManager();
        plugin->SetPluginContext(&ctx);
    }
    void TearDown() override
    {
        // The plugin is released while its context is still installed; the members it points to
        // are destroyed only after TearDown.
        plugin.clear();
        PlatCtxGbl::ReplaceContextForTesting(nullptr);
        DevInfo::ResetCacheForTesting();
    }
    void WriteStandIn(const std::string &output)
    {
        dir.WriteFile("statistics.txt", output);
        // Each run appends its arguments as one line to "runs", so the file shows both how often
        // and how logcat was called. Calling this again changes the output but keeps the earlier
        // lines.
        vantrix_test::WriteExecutable(dir, "bin/logcat",
                                      "#!/bin/sh\necho \"$@\" >> '" + dir.Sub("runs") + "'\ncat '" +
                                          dir.Sub("statistics.txt") + "'\n");
    }
    // In the report the gap of 60 comes back as FilterSecond and the maximum of 200 as FilterLine.
    void Configure()
    {
        ctx.Set("persist.sys.log_filter_flag", "1");
        ctx.Set("persist.sys.log_time_gap_sec", "60");
        ctx.Set("persist.sys.log_max_line", "200");
    }

    TempDir dir;
    PluginTestContext ctx{dir.path()};
    ScopedPathPrefix path{dir.Sub("bin")};
    LogCapture capture;
    sp<RunLogManager> plugin;
};

TEST_F(RunLogManagerTest, ReportOfTheStatisticsGoesIntoTheFaultPipeline)
{
    Configure();
    dir.WriteFile("etc/event_quota.xml", Quota(60));
    sp<EventLoop> loop(new EventLoop("runlog_report"));
    loop->StartLoop();
    plugin->SetLooper(loop);
    uint64_t before = TimeUtil::GetTimestampSecond();
    plugin->LogFilterStatics();
    // Exact equality means one run with -S as its sole argument; a second run would add a line.
    EXPECT_EQ(ReadFileText(dir.Sub("runs")), "-S\n");
    auto inserted = ctx.Inserted();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].pipeline, "dftFaultEvent");
    const sp<Event> &event = inserted[0].event;
    EXPECT_EQ(event->eventId, 908002001u);
    EXPECT_EQ(event->type, 3u);
    EXPECT_EQ(event->sender, "LogFilter");
    EXPECT_GE(event->happenTime, before);
    EXPECT_LE(event->happenTime, TimeUtil::GetTimestampSecond());
    // The expected times go through the same formatter as the report, so the test holds in
    // whatever time zone it runs.
    std::string time0 = TimeUtil::GetTimeDateStr(1700000000, "%Y-%m-%d %H:%M:%S");
    std::string time1 = TimeUtil::GetTimeDateStr(1700000100, "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(event->GetValue("param_list"),
              R"({"Detail":[{"MaxFilterCnt":7,"MaxHappenTime":")" + time0 +
                  R"(","PID":1234,"ProcessName":"system_server","TotalFilterCnt":20,)"
                  R"("TotalFilterLog":500,"UID":1000},{"MaxFilterCnt":2,"MaxHappenTime":")" +
                  time1 +
                  R"(","PID":77,"ProcessName":"com.example.app","TotalFilterCnt":3,)"
                  R"("TotalFilterLog":12,"UID":10080}],"FilterLine":200,"FilterSecond":60})");
    // The interval of the quota summary, in minutes.
    EXPECT_EQ(plugin->GetInterval(), 60u);
    // 60 minutes from the quota file become 60 * 60 = 3600 seconds.
    EXPECT_EQ(plugin->GetScheduledDelay(), 3600u);
}

TEST_F(RunLogManagerTest, NoReportWithoutTheFilterPropertiesOrTheStatistics)
{
    // The first two cases stop before logcat is started. The last two run it but find no usable
    // row: one has a row without the section title, the other a title followed only by column
    // names.
    struct Case {
        const char *maxLine;  // nullptr: unset
        std::string output;
        bool logcatRuns;
    } cases[] = {
        {nullptr, kStatistics, false},
        {"-1", kStatistics, false},
        {"200", "no section here\n 1/2 a 1 2 3 4\n", true},
        {"200", "Log Filter Top PIDs:\nPID/UID name\n\n", true},
    };
    for (const auto &c : cases) {
        Configure();
        // Must follow Configure, which has just set this property to 200.
        ctx.Set("persist.sys.log_max_line", c.maxLine != nullptr ? c.maxLine : "");
        WriteStandIn(c.output);
        // Removes the lines of the previous case, so the check below sees this case alone. In the
        // first case there is no file yet and the failed unlink does not matter.
        unlink(dir.Sub("runs").c_str());
        plugin->LogFilterStatics();
        EXPECT_EQ(ReadFileText(dir.Sub("runs")).empty(), !c.logcatRuns) << c.output;
        EXPECT_TRUE(ctx.Inserted().empty()) << c.output;
        // No quota file: eight hours.
        EXPECT_EQ(plugin->GetInterval(), 480u);
    }
    // No logcat at all.
    Configure();
    unlink(dir.Sub("bin/logcat").c_str());
    ScopedPathPrefix onlyEmpty(dir.MakeDir("empty"));
    // Replaces the whole PATH, since a prefix alone would still let a logcat in another directory
    // be found.
    setenv("PATH", dir.Sub("empty").c_str(), 1);
    plugin->LogFilterStatics();
    EXPECT_TRUE(ctx.Inserted().empty());
}

TEST_F(RunLogManagerTest, StatisticsLinesAreReadAsTheFormatSays)
{
    std::string text = "Log Filter Top PIDs:\n";
    for (int i = 0; i < 150; ++i) {
        text += std::to_string(i) + "/1000 p" + std::to_string(i) + " 1 2 3 1700000000\n";
    }
    Json::Value report;
    ASSERT_TRUE(RunLogManager::ParseLogFilterDetail(text, report));
    // Of 150 valid rows the first 100 are kept, p0 to p99, and the rest are dropped without
    // failing the parse.
    ASSERT_EQ(report["Detail"].size(), 100u);
    EXPECT_EQ(report["Detail"][0]["PID"].asInt(), 0);
    EXPECT_EQ(report["Detail"][99]["ProcessName"].asString(), "p99");

    // A long name is cut to 127 bytes; a line longer than 255 bytes is read in pieces, of
    // which none is a statistics line; lines with fewer fields are skipped.
    std::string longName(200, 'n');
    // The title is found in the middle of a line too. The 3/4 line has 313 bytes with its newline:
    // the first 255 hold the ids and part of the name but no counts, the other 58 hold counts but
    // no ids. The 1/2 line fits in one piece, so only its name is cut. The 5/6 line lacks a fourth
    // number, while the surplus word after 7/8 is ignored.
    text =
        "x Log Filter Top PIDs x\n"
        "1/2 " +
        longName + " 1 2 3 4\n" + "3/4 " + std::string(300, 'm') + " 1 2 3 4\n" +
        "5/6 short 1 2 3\n" + "7/8 last 1 2 3 4 extra\n";
    Json::Value other;
    ASSERT_TRUE(RunLogManager::ParseLogFilterDetail(text, other));
    ASSERT_EQ(other["Detail"].size(), 2u);
    EXPECT_EQ(other["Detail"][0]["ProcessName"].asString(), longName.substr(0, 127));
    EXPECT_EQ(other["Detail"][1]["PID"].asInt(), 7);

    Json::Value none;
    // A well-formed row without the title before it gives false and leaves the output without a
    // Detail member.
    EXPECT_FALSE(RunLogManager::ParseLogFilterDetail("1/2 a 1 2 3 4\n", none));
    EXPECT_FALSE(none.isMember("Detail"));
}

// "LogStatic" values whose seconds no clock counts in nanoseconds: the run comes after the
// longest interval, with one warning per value however many runs read it.
TEST_F(RunLogManagerTest, HugeLogStaticIsClampedOnceAndScheduledAtTheLimit)
{
    constexpr uint64_t kNanosPerSecond = 1000000000ULL;
    const uint64_t limitSec = uint64_t{RunLogManager::kMaxInterval} * 60;
    // The quota reader keeps what it read until the folder changes: one folder per value.
    auto useQuota = [&](uint32_t logStatic) {
        const std::string folder = "quota_" + std::to_string(logStatic);
        dir.WriteFile(folder + "/event_quota.xml", Quota(logStatic));
        ctx.configDir = dir.Sub(folder) + "/";
    };
    // 307445735 minutes are 18446744100 seconds, which in nanoseconds exceeds 2^64 and would wrap
    // to about 26 seconds. 614891303 minutes wrap to a value just below 2^64, where adding the
    // current clock can wrap once more.
    for (uint32_t logStatic : {307445735u, 614891303u}) {
        useQuota(logStatic);
        sp<EventLoop> loop(new EventLoop("runlog_huge"));  // never started: the test asks it
        plugin->SetLooper(loop);
        const std::string warning = "LogFilterStatics LogStatic " + std::to_string(logStatic) +
                                    " minutes above the limit, running every " +
                                    std::to_string(RunLogManager::kMaxInterval) + " minutes";
        for (int run = 0; run < 3; run++) {
            // The plugin reads the clock somewhere between these two readings. One nanosecond
            // before "before" plus the limit is therefore too early for the event, and "after"
            // plus the limit is late enough, however slow the run is.
            const uint64_t before = TimeUtil::GetNanoSecondSinceSystemStart();
            plugin->LogFilterStatics();
            const uint64_t after = TimeUtil::GetNanoSecondSinceSystemStart();
            EXPECT_EQ(plugin->GetInterval(), RunLogManager::kMaxInterval) << logStatic;
            EXPECT_EQ(plugin->GetScheduledDelay(), limitSec) << logStatic;
            // The run just scheduled is due exactly one limit after it was scheduled.
            android::Vantrix::LoopEvent item;
            uint64_t wait = 0;
            EXPECT_FALSE(loop->FetchNextEvent(before + limitSec * kNanosPerSecond - 1, wait, item))
                << logStatic;
            ASSERT_TRUE(loop->FetchNextEvent(after + limitSec * kNanosPerSecond, wait, item))
                << logStatic;
            // The fetch took the event out, so zero left means the run scheduled just one, and the
            // next round starts with an empty loop.
            EXPECT_EQ(loop->PendingCount(), 0u);
        }
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN, warning)) << logStatic;
        EXPECT_EQ(capture.Count(warning), 1u) << logStatic;
    }
    // Back within the limit, the interval of the file counts again without a warning.
    useQuota(RunLogManager::kMaxInterval);
    plugin->LogFilterStatics();
    EXPECT_EQ(plugin->GetScheduledDelay(), limitSec);
    // The delay equals the clamped one, so this count tells the cases apart: one warning for each
    // of the two huge values and none for the limit itself, which is still allowed.
    EXPECT_EQ(capture.Count("above the limit"), 2u);
}

// Three plugins are loaded in turn: one without a looper, one that waits for its first run, and
// one that runs at once.
TEST_F(RunLogManagerTest, ScheduleOnItsLoop)
{
    // Without a looper OnLoad still sets name and version, but it logs an error and schedules
    // nothing, so the delay stays 0.
    plugin->OnLoad();
    EXPECT_EQ(plugin->GetName(), "RunLogManager");
    EXPECT_EQ(plugin->GetVersion(), "RunLogManager-1.0");
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR, "OnLoad run log manager looper not set"));
    EXPECT_EQ(plugin->GetScheduledDelay(), 0u);

    // The first run 180 seconds after loading.
    sp<RunLogManager> waiting(new RunLogManager());
    waiting->SetPluginContext(&ctx);
    sp<EventLoop> idle(new EventLoop("runlog_idle"));
    idle->StartLoop();
    waiting->SetLooper(idle);
    waiting->OnLoad();
    EXPECT_EQ(waiting->GetScheduledDelay(), 180u);
    EXPECT_EQ(idle->PendingCount(), 1u);

    // With the first delay set to 0 the run comes at once, and the next is scheduled by
    // the quota summary.
    Configure();
    // A LogStatic of 0 is not used as an interval; the eight-hour default applies, as with a
    // missing file.
    dir.WriteFile("etc/event_quota.xml", Quota(0));
    ctx.Set("debug.vantrix.runlog_delay", "0");
    sp<RunLogManager> running(new RunLogManager());
    running->SetPluginContext(&ctx);
    sp<EventLoop> loop(new EventLoop("runlog"));
    loop->StartLoop();
    running->SetLooper(loop);
    running->OnLoad();
    // One deadline of 20 seconds covers both waits below, so a stuck loop fails the test instead
    // of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ctx.Inserted().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ctx.Inserted().size(), 1u);
    // The event can be visible while the loop thread has yet to schedule the next run, so the
    // delay needs its own wait. It reads 0 until then, because the first delay was 0.
    while (running->GetScheduledDelay() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(running->GetScheduledDelay(), 480u * 60);
}

}  // namespace
