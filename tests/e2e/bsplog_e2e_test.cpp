// The board-support log manager in the real daemon: a new dated folder in a watched folder
// starts a cleaning, whose report reaches the fault pipeline; a configuration update takes
// effect without a restart; the disable property keeps the plugin out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "util/daemon_fixture.h"
#include "util/temp_dir.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::MakeDirs;

const char kConfig[] =
    "plugins:3\n"
    "BSPLogManager[thread:bsplog]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "ReportRecorder[thread:recorder]:0 static\n"
    "pipelines:1\n"
    "dftFaultEvent:EventStorageManager ReportRecorder\n";

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

std::string DateName(int days)
{
    int64_t now = android::Vantrix::TimeUtil::GetCurrentTime();
    return android::Vantrix::TimeUtil::GetTimeDateStr(now - days * 86400LL, "%Y-%m-%d");
}

void WriteBytes(const std::string &path, size_t bytes)
{
    FILE *file = fopen(path.c_str(), "we");
    ASSERT_NE(file, nullptr) << path;
    std::string block(64 * kKiB, 'x');
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, block.size());
        fwrite(block.data(), 1, n, file);
        left -= n;
    }
    fclose(file);
}

bool WaitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class BspLogE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        daemon.WritePluginConfig(kConfig);
        daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
    }
    std::string Modem() const { return daemon.Path("/data/orbalog/bsp/modem"); }
    void WriteRules(const std::string &json) const
    {
        daemon.WriteFile("/system/etc/vantrix/bsp_log_config.json", json);
    }
    // Starts the daemon and waits for the delayed start to watch the modem folder.
    void StartWatching()
    {
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        ASSERT_TRUE(daemon.WaitForLog("BSPLogManager: watch dir added:" + Modem())) << daemon.Log();
    }
    std::vector<Json::Value> Reports() const
    {
        std::vector<Json::Value> reports;
        for (const auto &line : daemon.Recorded("ReportRecorder")) {
            if (line["via"].asString() == "event" && line["eventId"].asUInt() == 908002003u) {
                reports.push_back(line);
            }
        }
        return reports;
    }
    DaemonFixture daemon;
};

TEST_F(BspLogE2eTest, NewDatedFolderStartsACleaningWhoseReportReachesTheFaultPipeline)
{
    WriteRules(R"([{"folderName": "modem", "maxSize": 1024}])");
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(3)));
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(2)));
    StartWatching();
    // The folders fill up without a new entry in the watched folder: nothing happens yet.
    WriteBytes(Modem() + "/" + DateName(3) + "/modem.log", 2 * kMiB);
    WriteBytes(Modem() + "/" + DateName(2) + "/modem.log", 512 * kKiB);

    auto created = std::chrono::steady_clock::now();
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(1)));
    ASSERT_TRUE(WaitUntil([&] { return !Reports().empty(); })) << daemon.Log();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - created);
    RecordProperty("report_ms", static_cast<int>(took.count()));

    EXPECT_EQ(FolderNames(Modem()), (std::vector<std::string>{DateName(2), DateName(1)}));
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["sender"].asString(), "LogManager");
    EXPECT_EQ(reports[0]["type"].asUInt(), 3u);
    Json::Value params;
    ASSERT_TRUE(android::Vantrix::JsonUtil::ConvertStrToJson(
        reports[0]["values"]["param_list"].asString(), params));
    EXPECT_EQ(params["DirFullPath"].asString(), Modem());
    EXPECT_GT(params["DirSizeBefore"].asUInt64(), 2 * kMiB + 512 * kKiB);
    EXPECT_GE(params["DirSizeAfter"].asUInt64(), 512 * kKiB);
    EXPECT_LE(params["DirSizeAfter"].asUInt64(), kMiB);
    EXPECT_FALSE(params["IsReuseOpen"].asBool());
    // The report is a stored row.
    EXPECT_EQ(vantrix_test::Sqlite3(daemon.WorkDir() + "event.db",
                                    "select event_id, param_list from event_info"),
              "908002003|" + reports[0]["values"]["param_list"].asString() + "\n");
}

TEST_F(BspLogE2eTest, ConfigurationUpdateAppliesNewLimitsWithoutARestart)
{
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 10}])");
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(3)));
    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(2)));
    StartWatching();

    // A newer cloud copy with a count limit of 1.
    daemon.WriteFile("/data/orbalog/vantrix/config/update1/bsp_log_config.json",
                     R"([{"folderName": "modem", "maxLogNumber": 1}])");
    struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimes(daemon.Path("/system/etc/vantrix/bsp_log_config.json").c_str(), old), 0);
    ASSERT_EQ(daemon.Ctl({"config-update", "update1"}).status, 0);
    ASSERT_TRUE(daemon.WaitForLog("update config done!")) << daemon.Log();

    ASSERT_TRUE(MakeDirs(Modem() + "/" + DateName(1)));
    EXPECT_TRUE(WaitUntil([&] { return FolderNames(Modem()).size() == 1; })) << daemon.Log();
    EXPECT_EQ(FolderNames(Modem()), std::vector<std::string>{DateName(1)});
}

TEST_F(BspLogE2eTest, DisablePropertyKeepsThePluginOut)
{
    WriteRules(R"([{"folderName": "modem", "maxLogNumber": 1}])");
    daemon.SetProperty("persist.bsp.logmgr.disable", "true");
    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog("PreToLoad Will not load caused by disableLogMgr is true"));
    auto dump = daemon.Ctl({"dump"});
    EXPECT_EQ(dump.out.find("BSPLogManager.0"), std::string::npos) << dump.out;
}

}  // namespace
