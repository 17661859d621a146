// The production binary with the sample phone of etc/ as it ships: every rule file, every
// plugin, the properties of a release build for China with uploading switched on. Records go
// in through the device nodes and the control client; the tests read back what the daemon
// leaves behind: stored rows, packs and their entries, information lines, cleaned folders.
#include <grp.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sample_phone.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait_for.h"
#include "fixtures/zip_entries.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::MakeDirs;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedPathPrefix;
using vantrix_test::Sqlite3;
using vantrix_test::TempDir;
using vantrix_test::WaitFor;

// The performance records of a long message that waited on a lock and the late frame it
// caused; each history first gets a record of its own, since the oldest is never examined.
const char *const kPerfRecords[] = {
    R"({"EventID":1001,"PID":1})",
    R"({"EventID":1013,"PID":1})",
    R"({"EventID":1014,"PID":1})",
    R"({"EventID":1001,"PackageName":"com.example.app","PID":4242,"MsgWallTime":180,"RunningTime":40,"RunnableTime":10,"CpuUTime":30,"CpuSTime":10,"IOTime":0,"SwapinTime":0,"ReclaimTime":0,"MsgPlanTime":5000,"Latency":20,"MsgSeq":77,"TargetName":"android.os.Handler","Callback":"LoadTask","MsgWhat":1,"PlanTimeER":5000,"PlanTimeUP":5000})",
    R"({"EventID":1014,"DispatchTime":5060,"Latency":120,"PID":4242,"ProcessName":"com.example.app","ThreadName":"main","FileName":"Store.java","LineNumber":88,"FunctionName":"load","HoldLockFileName":"Sync.java","HoldLockLine":41,"HoldLockFunction":"flush"})",
    R"({"EventID":902001003,"PackageName":"com.example.app","PID":4242,"PlanTimeER":5100})",
};

bool HaveTools()
{
    return system("command -v unzip >/dev/null 2>&1 && command -v sqlite3 >/dev/null 2>&1") == 0;
}

bool IsPackName(const std::string &name)
{
    return name.rfind("EventId_", 0) == 0 && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".zip") == 0;
}

std::vector<std::string> Packs(const std::string &folder)
{
    std::vector<std::string> packs;
    for (const auto &name : FolderNames(folder, false)) {
        if (IsPackName(name)) {
            packs.push_back(name);
        }
    }
    return packs;
}

std::vector<Json::Value> JsonLines(const std::string &path)
{
    std::vector<Json::Value> lines;
    std::istringstream in(ReadFileText(path));
    for (std::string line; std::getline(in, line);) {
        Json::Value value;
        EXPECT_TRUE(android::Vantrix::JsonUtil::ConvertStrToJson(line, value)) << line;
        lines.push_back(value);
    }
    return lines;
}

std::string Compact(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string DateName(int days)
{
    int64_t now = android::Vantrix::TimeUtil::GetCurrentTime();
    return android::Vantrix::TimeUtil::GetTimeDateStr(now - days * 86400LL, "%Y-%m-%d");
}

void WriteBytes(const std::string &path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
    ASSERT_TRUE(out.good()) << path;
}

class SamplePhoneE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        vantrix_test::PrepareSamplePhone(daemon, scratch, false);
        // A product whose compatible list loads every plugin; the run-log statistics from a
        // stand-in logcat that also answers "logcat -S" (their first pass comes minutes after
        // the start, unless a test asks for it sooner).
        const std::pair<const char *, const char *> properties[] = {
            {"ro.product.device", "cassini"},
            {"persist.sys.log_filter_flag", "1"},
            {"persist.sys.log_time_gap_sec", "60"},
            {"persist.sys.log_max_line", "200"},
        };
        for (const auto &property : properties) {
            daemon.SetProperty(property.first, property.second);
        }
        vantrix_test::WriteExecutable(
            scratch, "bin/logcat",
            "#!/bin/sh\n"
            "if [ \"$1\" = -S ]; then\n"
            "  echo 'Log Filter Top PIDs:'\n"
            "  echo '  PID/UID   COMMAND LINE     TotalFilterLog TotalFilterCnt MaxFilterCnt "
            "MaxHappenTime'\n"
            "  echo \" 1234/1000 system_server 5120 40 12 $(date +%s)\"\n"
            "else\n"
            "  echo \"logcat $*\"\n"
            "fi\n");
        // The crash reports a minute apart, the third the newest.
        for (int i = 1; i <= 3; ++i) {
            const std::string file =
                "/data/system/dropbox/data_app_crash@170000000" + std::to_string(i) + "000.txt";
            struct timespec times[2] = {{1700000000 + i * 60, 0}, {1700000000 + i * 60, 0}};
            utimensat(AT_FDCWD, daemon.Path(file).c_str(), times, 0);
        }
    }

    void Start()
    {
        ASSERT_TRUE(daemon.Start({}, DaemonFixture::Binary::Production)) << daemon.Log();
    }

    void Inject(uint32_t id, int64_t when, const std::string &params)
    {
        auto result =
            daemon.Ctl({"inject-event", std::to_string(id), std::to_string(when), params});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    std::string Work(const std::string &relative) const { return daemon.WorkDir() + relative; }
    std::string Db() const { return Work("event.db"); }
    std::string Query(const std::string &sql) const { return Sqlite3(Db(), sql); }
    bool WaitForRow(const std::string &sql, const std::string &expected) const
    {
        return WaitFor([&] { return Query(sql) == expected; });
    }

    TempDir scratch;
    ScopedPathPrefix path{scratch.Sub("bin")};
    DaemonFixture daemon;
};

// A Wi-Fi record with an undeclared, a too sensitive and a too long parameter, and an app
// crash whose rule collects the dropbox's newest crash reports: the checked parameters are
// the stored row and the information line, the pack holds what the rule names, and the
// companion app's pack-log hands packs and information files over.
TEST_F(SamplePhoneE2eTest, FaultEventsPassEveryStageAndPackLogHandsThemOver)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "unzip or sqlite3 missing";
    }
    Start();
    const int64_t now = time(nullptr);
    Inject(904002001, now,
           R"({"Ssid":"HomeNet","Bssid":"a4:2b:b0:11:22:33","Reason":"3","Rssi":-71,)"
           R"("Band":"5GHz","FrequencyMhz":5180,"Security":"WPA3-SAE-transition-mode",)"
           R"("Password":"hunter2"})");
    Inject(901001001, now, R"({"PackageName":"com.example.app","PID":4242})");

    const std::string checked = R"({"Band":"5GHz","FrequencyMhz":5180,"Reason":3,"Rssi":-71,)"
                                R"("Security":"WPA3-SAE-transit","Ssid":"HomeNet"})";
    ASSERT_TRUE(
        WaitForRow("select param_list from event_info where event_id = 904002001", checked + "\n"))
        << Query("select * from event_info") << daemon.Log();
    ASSERT_TRUE(WaitFor([&] {
        return JsonLines(Work("0/eventinfo.904")).size() == 1 &&
               JsonLines(Work("0/eventinfo.901")).size() == 1 && Packs(Work("901")).size() == 1 &&
               Packs(Work("904")).size() == 1;
    })) << daemon.Log();
    Json::Value wifi = JsonLines(Work("0/eventinfo.904"))[0];
    EXPECT_EQ(wifi["event_id"].asUInt(), 904002001u);
    EXPECT_EQ(Compact(wifi["event_info"]), checked);
    EXPECT_EQ(wifi["user_type"].asString(), "Commerical");
    // The line names the pack by the place the upload step moves it to.
    const std::string wifiPack = Packs(Work("904"))[0];
    EXPECT_EQ(wifi["event_log"].asString(), Work("904/uploading/") + wifiPack);

    const std::string crashPack = Packs(Work("901"))[0];
    EXPECT_NE(crashPack.find("_901001001.zip"), std::string::npos) << crashPack;
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/") + crashPack, entries));
    std::map<std::string, std::string> byName;
    for (const auto &entry : entries) {
        byName[entry.first.substr(entry.first.rfind('/') + 1)] = entry.second;
    }
    EXPECT_EQ(byName["data_app_crash@1700000003000.txt"], "crash 3\n");
    EXPECT_EQ(byName["data_app_crash@1700000002000.txt"], "crash 2\n");
    EXPECT_EQ(byName.count("data_app_crash@1700000001000.txt"), 0u);
    // Reports of the daemon's own plugins (908...) may come in meanwhile on a slow build.
    EXPECT_EQ(Query("select event_id, occured_cnt from event_info where event_id < 908000000 "
                    "order by id"),
              "904002001|1\n901001001|1\n");
    EXPECT_EQ(Query("select last_log_time > 0 from event_daily where event_id = 901001001"), "1\n");

    auto packLog = daemon.Ctl({"pack-log"});
    ASSERT_EQ(packLog.status, 0) << packLog.err;
    // 0: moved at once; 1: a worker was still finishing a pack, and the move follows it.
    EXPECT_TRUE(packLog.out == "0\n" || packLog.out == "1\n") << packLog.out;
    std::vector<std::string> handedOver;
    EXPECT_TRUE(WaitFor([&] {
        handedOver = FolderNames(Work("0/uploading"), false);
        handedOver.erase(std::remove(handedOver.begin(), handedOver.end(), "eventinfo.908"),
                         handedOver.end());
        return Packs(Work("901/uploading")) == std::vector<std::string>{crashPack} &&
               Packs(Work("904/uploading")) == std::vector<std::string>{wifiPack} &&
               handedOver == std::vector<std::string>{"eventinfo.901", "eventinfo.904"};
    })) << daemon.Log();
    EXPECT_TRUE(Packs(Work("901")).empty());
    EXPECT_TRUE(Packs(Work("904")).empty());
    EXPECT_EQ(system(("unzip -tq '" + Work("904/uploading/") + wifiPack + "' >/dev/null").c_str()),
              0);
}

// Whether a program running as `uid` (its group the same, no other groups) can read the
// first byte of each file: 1 read, 0 refused, -1 the child could not become that user.
std::vector<int> ReadableAs(int uid, const std::vector<std::string> &paths)
{
    std::vector<int> readable;
    for (const std::string &path : paths) {
        pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                setuid(static_cast<uid_t>(uid)) != 0) {
                _exit(2);
            }
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = 0;
            _exit(fd >= 0 && read(fd, &byte, 1) == 1 ? 0 : 1);
        }
        int status = 0;
        const bool ended = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status);
        const int code = ended ? WEXITSTATUS(status) : 2;
        readable.push_back(code == 0 ? 1 : (code == 1 ? 0 : -1));
    }
    return readable;
}

// What the daemon gathers as root (crash reports of root-only folders, the serial
// identifier, vendor logs) is read by the companion app alone: user 1000 reads every pack,
// information file, the subscription history and every board-support archive, in their
// folders and once handed over, and another user ("nobody") reads none of them.
TEST_F(SamplePhoneE2eTest, OnlyTheCompanionAppReadsWhatTheDaemonGathers)
{
    constexpr int kApp = 1000;
    constexpr int kNobody = 65534;
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the daemon runs as root, the readers as users 1000 and nobody";
    }
    if (!daemon.ReachableBy(kApp) || !daemon.ReachableBy(kNobody)) {
        GTEST_SKIP() << "users 1000 and nobody cannot both enter the test root " << daemon.root();
    }
    Start();
    Inject(901001001, time(nullptr), R"({"PackageName":"com.example.app","PID":4242})");
    const std::string modem = daemon.Path("/data/orbalog/bsp/modem");
    auto archives = [&] {
        std::vector<std::string> found;
        for (const std::string &name : FolderNames(modem, false)) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) {
                found.push_back(modem + "/" + name);
            }
        }
        return found;
    };
    ASSERT_TRUE(WaitFor([&] {
        return Packs(Work("901")).size() == 1 && !ReadFileText(Work("0/eventinfo.901")).empty() &&
               !ReadFileText(Work("1/eventinfo")).empty() && !archives().empty();
    })) << daemon.Log();
    auto check = [&](const std::vector<std::string> &files) {
        std::string listed;
        for (const std::string &file : files) {
            listed += file + "\n";
        }
        EXPECT_EQ(ReadableAs(kApp, files), std::vector<int>(files.size(), 1)) << listed;
        EXPECT_EQ(ReadableAs(kNobody, files), std::vector<int>(files.size(), 0)) << listed;
    };
    std::vector<std::string> files = {Work("901/") + Packs(Work("901"))[0], Work("0/eventinfo.901"),
                                      Work("1/eventinfo")};
    for (const std::string &archive : archives()) {
        files.push_back(archive);
    }
    check(files);

    // Another report's pack may be in the making: then the moves follow within seconds.
    auto packLog = daemon.Ctl({"pack-log"});
    ASSERT_EQ(packLog.status, 0) << packLog.err;
    ASSERT_TRUE(packLog.out == "0\n" || packLog.out == "1\n") << packLog.out;
    ASSERT_TRUE(WaitFor([&] {
        return Packs(Work("901/uploading")).size() == 1 &&
               !ReadFileText(Work("0/uploading/eventinfo.901")).empty();
    })) << daemon.Log();
    check({Work("901/uploading/") + Packs(Work("901/uploading"))[0],
           Work("0/uploading/eventinfo.901")});
}

// The reports the plugins send through "dftFaultEvent" pass the fault road like any fault:
// the over-quota report of storage, the run-log statistics, the performance analyzer's
// events and the board-support cleaning report all become stored rows and information lines.
TEST_F(SamplePhoneE2eTest, ReportsOfEveryPluginBecomeRowsAndInformationLines)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "unzip or sqlite3 missing";
    }
    // The run-log statistics' first pass two seconds after the start.
    daemon.SetProperty("debug.vantrix.runlog_delay", "2");
    const std::string gnss = daemon.Path("/data/orbalog/bsp/gnss");
    ASSERT_TRUE(MakeDirs(gnss + "/" + DateName(3)));
    ASSERT_TRUE(MakeDirs(gnss + "/" + DateName(2)));
    WriteBytes(gnss + "/" + DateName(3) + "/gnss.log", 1536 * 1024);
    WriteBytes(gnss + "/" + DateName(2) + "/gnss.log", 1024 * 1024);
    Start();

    // 905001001 may occur 24 times a day. Each occurrence lies in an hour window of its own
    // (a month back counts as today), so pacing lets all of them through and the 25th is
    // the first over the quota: it is dropped and reported once.
    const int64_t first = time(nullptr) - 30 * 86400LL;
    for (int i = 0; i < 25; ++i) {
        Inject(905001001, first + i * 3600LL, R"({"DrainPercentPerHour":1.5,"ScreenOffMs":1000})");
    }
    ASSERT_TRUE(WaitForRow("select daily_cnt, over_cnt from event_daily where event_id = 905001001",
                           "25|1\n"))
        << daemon.Log();
    EXPECT_EQ(Query("select sum(occured_cnt) from event_info where event_id = 905001001"), "24\n");
    ASSERT_TRUE(WaitForRow("select param_list from event_info where event_id = 908002004",
                           "{\"eventId\":905001001,\"maxCnt\":24}\n"))
        << Query("select * from event_info") << daemon.Log();

    for (const char *record : kPerfRecords) {
        auto result = daemon.Ctl({"inject-perf", record});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    ASSERT_TRUE(WaitForRow("select count(*) from event_info where event_id = 902001005", "1\n"))
        << daemon.Log();
    EXPECT_NE(Query("select param_list from event_info where event_id = 902001005")
                  .find(R"("HoldLockFileName":"Sync.java")"),
              std::string::npos);
    ASSERT_TRUE(WaitForRow("select count(*) from event_info where event_id = 908002001", "1\n"))
        << daemon.Log();
    EXPECT_NE(Query("select param_list from event_info where event_id = 908002001")
                  .find(R"("ProcessName":"system_server")"),
              std::string::npos);

    // The board-support manager's first cleaning, a few seconds after start, finds the
    // folder over its limit: the oldest dated folder goes, and the report follows.
    ASSERT_TRUE(WaitFor([&] {
        return Query(
                   "select count(*) from event_info where event_id = 908002003 and "
                   "param_list like '%/bsp/gnss\"%'") == "1\n";
    })) << Query("select param_list from event_info where event_id = 908002003")
        << daemon.Log();
    std::vector<std::string> left = FolderNames(gnss, false);
    EXPECT_EQ(std::count(left.begin(), left.end(), DateName(3)), 0) << "the oldest folder went";
    EXPECT_EQ(left.size(), 1u);

    std::vector<uint32_t> reported;
    ASSERT_TRUE(WaitFor([&] {
        reported.clear();
        for (const auto &line : JsonLines(Work("0/eventinfo.908"))) {
            reported.push_back(line["event_id"].asUInt());
        }
        return std::find(reported.begin(), reported.end(), 908002003u) != reported.end();
    })) << ReadFileText(Work("0/eventinfo.908"));
    for (uint32_t id : {908002004u, 908002001u}) {
        EXPECT_NE(std::find(reported.begin(), reported.end(), id), reported.end()) << id;
    }
    EXPECT_EQ(JsonLines(Work("0/eventinfo.902")).size(), 2u) << "902001005 and 902001003";

    // Every plugin answers its dump.
    for (const char *plugin : {"EventRadiator", "EventLogturboSource", "EventPrivacyCompliance",
                               "EventStorageManager", "EventLogProcessor", "EventInfoPack",
                               "PerfLogAnalyzer", "RunLogManager", "BSPLogManager"}) {
        auto dump = daemon.Ctl({"dump", "plugin", plugin});
        EXPECT_EQ(dump.status, 0) << plugin << ": " << dump.err;
    }
}

}  // namespace
