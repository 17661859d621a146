// Log collection inside the real daemon: fault records written to the kernel node become
// log packs that the standard tools read, the companion app's pack-log request moves them
// with the information files into the "uploading" folders, the upload switch and the pack
// quota decide where packs go and how many stay, and a kill while a pack is written never
// leaves half a pack under a pack name.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/daemon_fixture.h"
#include "fixtures/release_phone.h"
#include "fixtures/sample_rules.h"
#include "fixtures/wait_for.h"
#include "fixtures/zip_entries.h"

namespace {

using vantrix_test::CountOf;
using vantrix_test::DaemonFixture;
using vantrix_test::FolderNames;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedPathPrefix;
using vantrix_test::TempDir;
using vantrix_test::WaitFor;
using Clock = std::chrono::steady_clock;

const char kConfig[] =
    "plugins:6\n"
    "EventRadiator[thread:radiator]:0 static\n"
    "EventPrivacyCompliance[thread:privacy]:0 static\n"
    "EventStorageManager[thread:storage]:0 static\n"
    "EventLogProcessor[thread:logprocessor]:0 static\n"
    "EventInfoPack[thread:infopack]:0 static\n"
    "EventRecorder[thread:recorder]:0 static\n"
    "pipelines:2\n"
    "faultPipeline:EventPrivacyCompliance EventStorageManager EventLogProcessor EventInfoPack "
    "EventRecorder\n"
    "dftFaultEvent:EventPrivacyCompliance EventStorageManager EventLogProcessor EventInfoPack "
    "EventRecorder\n"
    "pipelinetriggers:1\n"
    "EventRadiator:faultPipeline\n";

std::string EventXml()
{
    std::string text = "<EventConfig>\n";
    for (uint32_t id : {901000001u, 901000002u, 901000003u, 902000001u, 902000002u}) {
        text += "  <Event id=\"" + std::to_string(id) +
                "\" FaultType=\"FAULT\" FaultLevel=\"CRITICAL\" PrivacyLevel=\"L1\">\n"
                "    <Param id=\"1\" name=\"Reason\" type=\"string\" len=\"64\"/>\n"
                "  </Event>\n";
    }
    return text + "</EventConfig>\n";
}

const char kQuota[] = R"(<EventQuota>
  <Stable>
    <Summary defLogSpace="300" UploadExpireYear="3" Level1Month="3" Level1Max="10"/>
    <Domain name="app" eventMin="901000000" eventMax="901999999" maxLogCnt="10"/>
    <Domain name="perf" eventMin="902000000" eventMax="902999999" maxLogCnt="10"/>
  </Stable>
</EventQuota>
)";

const char kPolicy[] = R"(<PrivacyPolicy>
  <Region locale="zh-CN" allowEvent="GENERAL-GENERAL" allowPrv="L2-L2"/>
</PrivacyPolicy>
)";

const char kUpload[] = R"(<UploadConfig>
  <Event min="901000001" max="901000009">
    <Path path="/data/log/static.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/dyn" pattern="app_\d+\.log" option="latest=3"
                 FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="standin-cmd hello" output="cmd.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/missing.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="no-such-command-vantrix" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
  <Event range="902000001">
    <Cmd run="standin-slow" output="slow.txt" option="block=30" FaultLevel="GENERAL"
         PrivacyLevel="L1"/>
  </Event>
  <Event range="902000002">
    <Path path="/data/log/huge.bin" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
</UploadConfig>
)";

// Prints each entry of a pack as Python's zipfile reads it (after checking every CRC):
// the name, a tab and the content as JSON.
const char kZipView[] = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for info in z.infolist():
        print(info.filename + '\t' + json.dumps(z.read(info).decode('utf-8', 'replace')))
)";

const std::regex &PackRegex()
{
    static const std::regex re(R"(EventId_\S+_\d{14}_\d{9}.zip)");
    return re;
}

std::string Quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Output lines of a shell command, and its exit status.
std::vector<std::string> Shell(const std::string &command, int *status = nullptr)
{
    std::vector<std::string> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    char buffer[65536];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    int rc = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return lines;
}

bool HaveTools()
{
    return system("command -v unzip >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") == 0;
}

std::vector<std::string> Packs(const std::string &folder)
{
    std::vector<std::string> packs;
    for (const auto &name : FolderNames(folder, false)) {
        if (std::regex_match(name, PackRegex())) {
            packs.push_back(name);
        }
    }
    return packs;
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class LogCollectE2eTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        vantrix_test::WriteExecutable(scratch, "bin/standin-cmd",
                                      "#!/bin/sh\necho \"standin $*\"\n");
        vantrix_test::WriteExecutable(
            scratch, "bin/standin-slow",
            "#!/bin/sh\ntouch \"" + scratch.Sub("slow-started") + "\"\nsleep 3\necho slow done\n");
        daemon.MakeDeviceNodes();
        daemon.WritePluginConfig(kConfig);
        daemon.WriteFile("/system/etc/vantrix/event.xml", EventXml());
        daemon.WriteFile("/system/etc/vantrix/event_quota.xml", kQuota);
        daemon.WriteFile("/system/etc/vantrix/privacy.xml", kPolicy);
        daemon.WriteFile("/system/etc/vantrix/event_upload.xml", kUpload);
        daemon.WriteFile("/system/etc/vantrix/log_roots", "/data/log\n");
        daemon.SetProperty("persist.sys.vantrix.safecheck", "0");
        vantrix_test::SetReleasePhone(daemon);
        daemon.WriteFile("/data/log/static.log", "static log\n");
        for (int i = 1; i <= 10; ++i) {
            const std::string file = "/data/log/dyn/app_" + std::to_string(i) + ".log";
            daemon.WriteFile(file, "dyn " + std::to_string(i) + "\n");
            SetMtime(daemon.Path(file), 1700000000 + i * 60);
        }
    }
    void StartDaemon()
    {
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
        ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 1)) << daemon.Log();
    }
    void Inject(uint32_t id)
    {
        auto result = daemon.Ctl({"inject-event", std::to_string(id), std::to_string(time(nullptr)),
                                  R"({"Reason":"test"})"});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    std::string PackLog()
    {
        auto result = daemon.Ctl({"pack-log"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
    std::string Work(const std::string &relative) const { return daemon.WorkDir() + relative; }
    static void SetMtime(const std::string &path, time_t seconds)
    {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    // The recorded values of the fault events, in order.
    std::vector<Json::Value> FaultValues()
    {
        std::vector<Json::Value> values;
        for (const auto &line : daemon.RecordedEvents("EventRecorder")) {
            if (line["eventId"].asUInt() > 900000000) {
                values.push_back(line["values"]);
            }
        }
        return values;
    }

    TempDir scratch;
    ScopedPathPrefix path{scratch.Sub("bin")};
    DaemonFixture daemon;
};

TEST_F(LogCollectE2eTest, FaultRecordBecomesAPackThatPackLogHandsOver)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "unzip or python3 missing";
    }
    StartDaemon();
    Inject(901000001);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 1; })) << daemon.Log();
    const std::string name = Packs(Work("901"))[0];
    const std::string pack = Work("901/") + name;
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2));
    auto values = FaultValues();
    ASSERT_EQ(values.size(), 1u);  // the pipeline completed despite the failing rules
    EXPECT_EQ(values[0]["EVENT_LOG_ZIP_NAME"].asString(), name);
    EXPECT_EQ(values[0]["zipLogName"].asString(), Work("901/uploading/") + name);
    EXPECT_EQ(name.rfind("EventId_orba_cassini_cassini_14_UKQ1_user_keys_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 13), "901000001.zip");
    // Only the pack is left: the working copies of the command went with the packing.
    EXPECT_TRUE(WaitFor([&] {
        return FolderNames(Work("901"), false) == std::vector<std::string>{name};
    })) << FolderNames(Work("901"), false).size();

    // unzip lists the entries: the static file, the 3 newest of the folder, the command.
    int status = 0;
    std::vector<std::string> listed;
    for (const auto &line : Shell("unzip -l " + Quote(pack), &status)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(\s*\d+\s+\S+\s+\S+\s+(\S.*))")) &&
            m[1] != "Name") {
            listed.push_back(m[1]);
        }
    }
    EXPECT_EQ(status, 0);
    const std::string root = daemon.root().substr(1);
    std::vector<std::string> expected = {
        root + "/data/log/dyn/app_10.log", root + "/data/log/dyn/app_9.log",
        root + "/data/log/dyn/app_8.log", root + "/data/log/static.log"};
    ASSERT_EQ(listed.size(), 5u) << daemon.Log();
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4), expected);
    EXPECT_TRUE(std::regex_match(listed[4],
                                 std::regex(Work("901/").substr(1) + R"(\d{14}_\d{1,6}_cmd\.txt)")))
        << listed[4];

    // Python's zipfile reads the same entries with their contents.
    const std::string script = scratch.WriteFile("zip_view.py", kZipView);
    std::vector<std::string> view = Shell("python3 " + Quote(script) + " " + Quote(pack), &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(view.size(), 5u);
    EXPECT_EQ(view[0], expected[0] + "\t\"dyn 10\\n\"");
    EXPECT_EQ(view[3], expected[3] + "\t\"static log\\n\"");
    EXPECT_EQ(view[4].substr(view[4].find('\t')), "\t\"standin hello\\n\"");

    // The companion app asks for the packs: the pack and the information file move.
    EXPECT_EQ(PackLog(), "0\n");
    EXPECT_EQ(FolderNames(Work("901/uploading"), false), std::vector<std::string>{name});
    EXPECT_EQ(FolderNames(Work("901"), false), std::vector<std::string>{"uploading"});
    EXPECT_EQ(FolderNames(Work("0/uploading"), false), std::vector<std::string>{"eventinfo.901"});
    std::vector<std::string> logs = Shell(
        "python3 -c 'import json,sys; [print(json.loads(l)[\"event_log\"]) for l in "
        "open(sys.argv[1])]' " +
        Quote(Work("0/uploading/eventinfo.901")));
    EXPECT_EQ(logs, std::vector<std::string>{Work("901/uploading/") + name});
}

// While uploading is not on, packs go to "ue_off" and stay there; the switch and
// configuration updates set the switch from the schedule.
TEST_F(LogCollectE2eTest, UploadSwitchDecidesWherePacksGo)
{
    daemon.SetProperty("persist.sys.vantrix.ue_mode", "onctrl");
    StartDaemon();
    Inject(901000001);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901/ue_off")).size() == 1; })) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForRecords("EventRecorder", 2));
    auto values = FaultValues();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_FALSE(values[0].isMember("zipLogName"));
    EXPECT_EQ(PackLog(), "-1\n");
    EXPECT_TRUE(daemon.WaitForLog("CanUpload dev swtich onctrl"));
    EXPECT_EQ(Packs(Work("901/ue_off")).size(), 1u);
    EXPECT_FALSE(Exists(Work("901/uploading")));

    auto uploadSwitch = [&] { return daemon.Ctl({"getprop", "persist.sys.vantrix.ue_mode"}).out; };
    auto updates = [&] {
        const std::string log = daemon.Log();
        size_t n = 0;
        for (size_t at = log.find("ProcessCfgOrUeUpdate event"); at != std::string::npos;
             at = log.find("ProcessCfgOrUeUpdate event", at + 1)) {
            ++n;
        }
        return n;
    };
    // Sends a control command and waits until the log processor has handled its event.
    auto control = [&](const std::vector<std::string> &args) {
        size_t before = updates();
        ASSERT_EQ(daemon.Ctl(args).status, 0);
        ASSERT_TRUE(WaitFor([&] { return updates() > before; })) << daemon.Log();
    };
    // The schedule starts with the database (a new one counts as activated now): a
    // configuration update turns "onctrl" back on, keeps "off" off, and the switch follows
    // the app's requests.
    control({"config-update", "update1"});
    EXPECT_EQ(uploadSwitch(), "on\n");
    control({"upload-switch", "off"});
    EXPECT_EQ(uploadSwitch(), "off\n");
    control({"config-update", "update0"});
    EXPECT_EQ(uploadSwitch(), "off\n");
    control({"upload-switch", "on"});
    EXPECT_EQ(uploadSwitch(), "on\n");

    // Now packs go to the domain folder and a request hands them over; "ue_off" stays.
    Inject(901000002);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 1; })) << daemon.Log();
    EXPECT_EQ(PackLog(), "0\n");
    EXPECT_EQ(Packs(Work("901/uploading")).size(), 1u);
    EXPECT_EQ(Packs(Work("901/ue_off")).size(), 1u);
}

// A domain over its pack quota keeps its newest packs: at start-up at most maxLogCnt - 1
// remain, and a new pack that finds the domain full first clears it to the newest half.
TEST_F(LogCollectE2eTest, PackQuotaKeepsTheNewestPacks)
{
    std::vector<std::string> old;
    for (int i = 0; i < 12; ++i) {
        std::string name =
            "EventId_old_SERIAL_20240101120000_9010001" + std::to_string(10 + i) + ".zip";
        daemon.WriteFile("/data/orbalog/vantrix/901/" + name, "old pack");
        SetMtime(Work("901/") + name, 1700000000 + i * 60);
        old.push_back(name);
    }
    daemon.WriteFile("/data/orbalog/vantrix/901/writing_" + old[0], "half a pack");
    StartDaemon();
    std::vector<std::string> expected(old.begin() + 3, old.end());
    EXPECT_EQ(Packs(Work("901")), expected);
    EXPECT_EQ(FolderNames(Work("901"), false), expected);  // the leftover is gone

    Inject(901000001);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 10; })) << daemon.Log();
    std::vector<std::string> now = Packs(Work("901"));
    Inject(901000002);
    ASSERT_TRUE(WaitFor([&] {
        auto packs = Packs(Work("901"));
        return packs.size() == 6 && packs.back().find("901000002.zip") != std::string::npos;
    })) << daemon.Log();
    // The four newest old packs and the two new ones: the first new pack found the domain
    // full and cleared it to its newest five.
    std::vector<std::string> kept = Packs(Work("901"));
    std::vector<std::string> want(old.begin() + 8, old.end());
    want.push_back(now.back());
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end() - 1), want);
}

// A request while a pack is being made answers 1; the pack, never visible before it is
// whole, moves once it is finished.
TEST_F(LogCollectE2eTest, PackLogWhileAPackIsMadeMovesItLater)
{
    StartDaemon();
    Inject(902000001);
    ASSERT_TRUE(WaitFor([&] { return Exists(scratch.Sub("slow-started")); })) << daemon.Log();
    EXPECT_EQ(PackLog(), "1\n");
    EXPECT_TRUE(Packs(Work("902")).empty());
    ASSERT_TRUE(
        WaitFor([&] { return Packs(Work("902/uploading")).size() == 1; }, std::chrono::seconds(30)))
        << daemon.Log();
    EXPECT_TRUE(Packs(Work("902")).empty());
    EXPECT_TRUE(daemon.WaitForLog("ProcessUploadEvent end process upload event"));
}

// A rule file that user 1000 (the companion app) writes into a cloud folder, as a
// downloaded update would come, and announces with config-update. Its commands would run
// as root and its paths would reach whatever root reads: only the commands that the system
// folder's allow-list admits run, files are collected and deleted only below the log roots
// and never through a link, and each refusal is logged once. The system copy's own rules
// run as before.
const char kCloudUpload[] = R"(<UploadConfig>
  <Event min="901000001" max="901000009">
    <Cmd run="standin-mark" output="mark.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="sh -c id" output="id.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="cat @ROOT@/data/misc/vantrix/id_key" output="key.txt" FaultLevel="GENERAL"
         PrivacyLevel="L1"/>
    <Cmd run="standin-cmd cloud;standin-mark" output="semi.txt" FaultLevel="GENERAL"
         PrivacyLevel="L1"/>
    <Cmd run="standin-cmd cloud" output="cloud.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/misc/vantrix/id_key" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/secret/root_only.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/secret/victim.txt" option="delete" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/../secret/root_only.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/key_link" option="delete" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/secret_dir/root_only.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/orbalog/vantrix/event.db" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/misc/vantrix" pattern=".*" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/links" pattern=".*" option="delete" FaultLevel="GENERAL"
                 PrivacyLevel="L1"/>
    <Path path="/data/log/cloud_delete.log" option="delete" FaultLevel="GENERAL"
          PrivacyLevel="L1"/>
    <Path path="/data/ro/keep.log" option="delete" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
</UploadConfig>
)";

// Runs `act` in a child as user and group 1000 (the work folder's owner: the companion app,
// or anything running as that user) without other groups; 0 when it succeeded, 2 when it
// failed for lack of a right (EACCES), 1 on any other failure.
int AsSystemUser(const std::function<bool()> &act)
{
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) {
            _exit(1);
        }
        _exit(act() ? 0 : (errno == EACCES ? 2 : 1));
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
               ? WEXITSTATUS(status)
               : 1;
}

// Writes `text` to `path` as user and group 1000, as the companion app would; 0 on success,
// 2 when that user cannot reach the path, 1 on any other failure.
int WriteAsSystemUser(const std::string &path, const std::string &text)
{
    return AsSystemUser([&] {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return close(fd) == 0 && written;
    });
}

// Writes upload rules as user 1000 into the cloud folder "update0" and announces them, as the
// companion app does after a download: 0 once the daemon has taken them up, 2 when that user
// cannot reach the folder, 1 on any other failure.
int PublishCloudUploadRules(DaemonFixture &daemon, const std::string &rules)
{
    const int written =
        WriteAsSystemUser(daemon.WorkDir() + "config/update0/event_upload.xml", rules);
    if (written != 0) {
        return written;
    }
    return daemon.Ctl({"config-update", "update0"}).status == 0 &&
                   daemon.WaitForLog("ProcessCfgOrUeUpdate event 104")
               ? 0
               : 1;
}

TEST_F(LogCollectE2eTest, CloudRulesAreConfinedToTheAllowListAndTheLogRoots)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the daemon must run as root and the rule file be written as user 1000";
    }
    const std::string secretKey =
        "key_head=SecretHeadAbcd\nkey_tail=SecretT\ndefault_seed=secrets\n";
    daemon.WriteFile("/system/etc/vantrix/log_roots", "/data/log\n/data/ro readonly\n");
    daemon.WriteFile("/system/etc/vantrix/cmd_allowlist", "standin-cmd cloud\n");
    vantrix_test::WriteExecutable(
        scratch, "bin/standin-mark",
        "#!/bin/sh\ntouch \"" + scratch.Sub("marked") + "\"\necho marked\n");
    daemon.WriteFile("/data/misc/vantrix/id_key", secretKey);
    daemon.WriteFile("/data/secret/root_only.txt", "root only secret\n");
    daemon.WriteFile("/data/secret/victim.txt", "victim\n");
    for (const char *file :
         {"/data/misc/vantrix/id_key", "/data/secret/root_only.txt", "/data/secret/victim.txt"}) {
        ASSERT_EQ(chmod(daemon.Path(file).c_str(), 0600), 0);
    }
    ASSERT_EQ(chmod(daemon.Path("/data/misc/vantrix").c_str(), 0700), 0);
    ASSERT_EQ(symlink(daemon.Path("/data/misc/vantrix/id_key").c_str(),
                      daemon.Path("/data/log/key_link").c_str()),
              0);
    ASSERT_EQ(
        symlink(daemon.Path("/data/secret").c_str(), daemon.Path("/data/log/secret_dir").c_str()),
        0);
    daemon.WriteFile("/data/log/links/ok.log", "ok\n");
    ASSERT_EQ(symlink(daemon.Path("/data/misc/vantrix/id_key").c_str(),
                      daemon.Path("/data/log/links/key.log").c_str()),
              0);
    daemon.WriteFile("/data/log/cloud_delete.log", "cloud delete\n");
    daemon.WriteFile("/data/ro/keep.log", "read only\n");
    // The system copy is older than the download, so that the cloud copy wins.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (daemon.ConfigDir() + "event_upload.xml").c_str(), old, 0), 0);
    StartDaemon();

    // The system copy's command is on no allow-list, and runs.
    Inject(901000001);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 1; })) << daemon.Log();
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/") + Packs(Work("901"))[0], entries));
    std::vector<std::string> contents;
    for (const auto &entry : entries) {
        contents.push_back(entry.second);
    }
    EXPECT_NE(std::find(contents.begin(), contents.end(), "standin hello\n"), contents.end());

    // The download, written by user 1000 and announced.
    std::string rules = kCloudUpload;
    rules.replace(rules.find("@ROOT@"), 6, daemon.root());
    const int published = PublishCloudUploadRules(daemon, rules);
    if (published == 2) {
        GTEST_SKIP() << "user 1000 cannot reach the cloud folder (a folder above is closed)";
    }
    ASSERT_EQ(published, 0) << daemon.Log();

    // Two events of the cloud rules: each refusal is logged once, not per event.
    Inject(901000002);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 2; })) << daemon.Log();
    Inject(901000003);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 3; })) << daemon.Log();
    const std::vector<std::string> packs = Packs(Work("901"));
    std::map<std::string, std::string> cloudEntries;
    for (size_t i = 1; i < packs.size(); ++i) {
        ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/") + packs[i], entries));
        for (const auto &entry : entries) {
            std::string name = entry.first.substr(entry.first.rfind('/') + 1);
            std::smatch m;
            if (std::regex_match(name, m, std::regex(R"(\d{14}_\d{1,6}_(.*))"))) {
                name = m[1];
            }
            // The start of the content says enough and keeps a failure's report short.
            cloudEntries[name + "#" + std::to_string(i)] = entry.second.substr(0, 64);
            EXPECT_EQ(entry.second.find("uid="), std::string::npos) << entry.first;
            EXPECT_EQ(entry.second.find("Secret"), std::string::npos) << entry.first;
            EXPECT_EQ(entry.second.find("root only"), std::string::npos) << entry.first;
        }
    }
    // What the cloud rules may have: the admitted command, the files below the roots.
    const std::map<std::string, std::string> expected = {
        {"cloud.txt#1", "standin cloud\n"},       {"ok.log#1", "ok\n"},
        {"cloud_delete.log#1", "cloud delete\n"}, {"keep.log#1", "read only\n"},
        {"cloud.txt#2", "standin cloud\n"},       {"keep.log#2", "read only\n"},
    };
    EXPECT_EQ(cloudEntries, expected);
    EXPECT_FALSE(Exists(scratch.Sub("marked")));
    // "delete" deletes below a root that allows it, and nowhere else.
    EXPECT_FALSE(Exists(daemon.Path("/data/log/cloud_delete.log")));
    EXPECT_FALSE(Exists(daemon.Path("/data/log/links/ok.log")));
    EXPECT_EQ(ReadFileText(daemon.Path("/data/secret/victim.txt")), "victim\n");
    EXPECT_EQ(ReadFileText(daemon.Path("/data/ro/keep.log")), "read only\n");
    EXPECT_EQ(ReadFileText(daemon.Path("/data/misc/vantrix/id_key")), secretKey);
    EXPECT_TRUE(Exists(daemon.Path("/data/log/key_link")));
    EXPECT_TRUE(Exists(daemon.Path("/data/log/links/key.log")));

    const std::string log = daemon.Log();
    const std::string of = "\") of " + Work("config/update0/event_upload.xml") + " refused: ";
    const std::string notAdmitted = "a rule of a cloud copy runs only commands that " +
                                    daemon.ConfigDir() + "cmd_allowlist admits";
    const std::string outside = "it is not below a log root of " + daemon.ConfigDir() + "log_roots";
    const std::vector<std::string> refusals = {
        "AddCmdLog Cmd rule (run \"standin-mark" + of + notAdmitted,
        "AddCmdLog Cmd rule (run \"sh -c id" + of + notAdmitted,
        "AddCmdLog Cmd rule (run \"cat " + daemon.Path("/data/misc/vantrix/id_key") + of +
            notAdmitted,
        "AddCmdLog Cmd rule (run \"standin-cmd cloud;standin-mark" + of + notAdmitted,
        "AddStaticLog Path rule (path \"/data/misc/vantrix/id_key" + of + outside,
        "AddStaticLog Path rule (path \"/data/secret/root_only.txt" + of + outside,
        "AddStaticLog Path rule (path \"/data/secret/victim.txt" + of + outside,
        "AddStaticLog Path rule (path \"/data/log/../secret/root_only.txt" + of +
            "it holds a \".\" or \"..\" name",
        "AddStaticLog Path rule (path \"/data/log/key_link" + of +
            "a link is on the way (key_link)",
        "AddStaticLog Path rule (path \"/data/log/secret_dir/root_only.txt" + of +
            "a link is on the way (secret_dir)",
        "AddStaticLog Path rule (path \"/data/orbalog/vantrix/event.db" + of + outside,
        "AddDynamicLog DynamicPath rule (dir \"/data/misc/vantrix" + of + outside,
        "AddStaticLog Path rule (path \"/data/ro/keep.log" + of + "option delete",
    };
    for (const std::string &refusal : refusals) {
        EXPECT_EQ(CountOf(log, refusal), 1u) << refusal << "\n" << log;
    }
}

// A downloaded rule file whose DynamicPath pattern is deeply nested: the library compiles
// patterns by recursion as deep as the nesting, on a worker's stack. The rule adds nothing and
// says why; the daemon goes on and packs what the other rules collect.
TEST_F(LogCollectE2eTest, ADeeplyNestedPatternOfACloudRuleIsRefusedAndTheDaemonGoesOn)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the rule file must be written as user 1000";
    }
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (daemon.ConfigDir() + "event_upload.xml").c_str(), old, 0), 0);
    StartDaemon();
    std::string pattern;
    for (int i = 0; i < 20000; ++i) {
        pattern += "(?:";
    }
    pattern += "app_1\\.log" + std::string(20000, ')');
    const std::string rules =
        "<UploadConfig>\n  <Event min=\"901000001\" max=\"901000009\">\n"
        "    <DynamicPath dir=\"/data/log/dyn\" pattern=\"" +
        pattern +
        "\" FaultLevel=\"GENERAL\" PrivacyLevel=\"L1\"/>\n"
        "    <Path path=\"/data/log/static.log\" FaultLevel=\"GENERAL\" "
        "PrivacyLevel=\"L1\"/>\n  </Event>\n</UploadConfig>\n";
    const int published = PublishCloudUploadRules(daemon, rules);
    if (published == 2) {
        GTEST_SKIP() << "user 1000 cannot reach the cloud folder (a folder above is closed)";
    }
    ASSERT_EQ(published, 0) << daemon.Log();

    Inject(901000002);
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 1 || !daemon.Running(); }))
        << daemon.Log();
    ASSERT_TRUE(daemon.Running()) << daemon.Log().substr(0, 4000);
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/") + Packs(Work("901"))[0], entries));
    std::vector<std::string> contents;
    for (const auto &entry : entries) {
        contents.push_back(entry.second);
    }
    EXPECT_EQ(contents, std::vector<std::string>{"static log\n"});
    EXPECT_TRUE(daemon.WaitForLog("GetFileInDirByPattern pattern (?:(?:(?:"));
}

// User 1000 plants a link in a cloud folder in place of a rule file, leading to a root-only
// rule file elsewhere, and announces the folder. The daemon, root, never reads through it:
// the link counts as a missing copy, so the system copy's rules stay in force (its command
// runs, the linked file's admitted command does not), and the refusal is logged once
// however often the file is looked up.
TEST_F(LogCollectE2eTest, ALinkPlantedInACloudFolderIsNoRuleFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the daemon must run as root and the link be planted as user 1000";
    }
    const std::string linked = daemon.Path("/data/secret/event_upload.xml");
    daemon.WriteFile("/data/secret/event_upload.xml", R"(<UploadConfig>
  <Event min="901000001" max="901000009">
    <Cmd run="standin-cmd linked" output="linked.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
</UploadConfig>
)");
    ASSERT_EQ(chmod(linked.c_str(), 0600), 0);
    ASSERT_EQ(chmod(daemon.Path("/data/secret").c_str(), 0700), 0);
    // Were the linked rules read, nothing else would stop them: their command is admitted
    // and the linked file is newer than the system copy.
    daemon.WriteFile("/system/etc/vantrix/cmd_allowlist", "standin-cmd linked\n");
    SetMtime(daemon.ConfigDir() + "event_upload.xml", 1000000000);
    StartDaemon();

    const std::string cloudFile = Work("config/update0/event_upload.xml");
    const int planted =
        AsSystemUser([&] { return symlink(linked.c_str(), cloudFile.c_str()) == 0; });
    if (planted == 2) {
        GTEST_SKIP() << "user 1000 cannot reach " << cloudFile << " (a folder above is closed)";
    }
    ASSERT_EQ(planted, 0);
    ASSERT_EQ(daemon.Ctl({"config-update", "update0"}).status, 0);
    ASSERT_TRUE(daemon.WaitForLog("ProcessCfgOrUeUpdate event 104")) << daemon.Log();

    for (uint32_t id : {901000002u, 901000003u}) {
        const size_t before = Packs(Work("901")).size();
        Inject(id);
        ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == before + 1; }))
            << daemon.Log();
    }
    for (const std::string &pack : Packs(Work("901"))) {
        std::map<std::string, std::string> entries;
        ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/") + pack, entries));
        std::multiset<std::string> contents;
        for (const auto &entry : entries) {
            contents.insert(entry.second);
        }
        EXPECT_EQ(contents.count("standin hello\n"), 1u) << pack;
        EXPECT_EQ(contents.count("standin linked\n"), 0u) << pack;
    }
    EXPECT_EQ(CountOf(daemon.Log(), "Open cloud file " + cloudFile + " refused: it is a link"), 1u)
        << daemon.Log();
}

// A kill while the pack is written leaves no file under a pack name, only the temporary
// file, which the next start removes.
// User 1000 owns the work folder and plants links in it while the daemon is down: a domain
// folder "955" that leads to a root-only folder, and in a domain folder of its own, next to a
// pack, "uploading" leading to another. The daemon's start-up tidy and the pack-log request
// never follow them: both root-only folders keep what they hold and their modes, and the
// pack stays where it was.
TEST_F(LogCollectE2eTest, LinksThatUser1000PlantsInTheWorkFolderLeadNowhere)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the daemon must run as root and the links be planted as user 1000";
    }
    StartDaemon();  // makes the work folder, owned by user 1000
    daemon.Kill();
    auto rootOnly = [&](const std::string &name) {
        daemon.WriteFile("/data/" + name + "/private.txt", "root only\n");
        daemon.WriteFile("/data/" + name + "/sub/inner.txt", "root only\n");
        chmod(daemon.Path("/data/" + name + "/private.txt").c_str(), 0600);
        chmod(daemon.Path("/data/" + name).c_str(), 0700);
        return daemon.Path("/data/" + name);
    };
    const std::string tidyVictim = rootOnly("tidy_victim");
    const std::string packVictim = rootOnly("pack_victim");
    const std::string pack = "EventId_x_" + std::string("20240101120000") + "_956000001.zip";
    const int planted = AsSystemUser([&] {
        return symlink(tidyVictim.c_str(), Work("955").c_str()) == 0 &&
               mkdir(Work("956").c_str(), 0775) == 0 &&
               close(open((Work("956/") + pack).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) == 0 &&
               symlink(packVictim.c_str(), Work("956/uploading").c_str()) == 0;
    });
    if (planted == 2) {
        GTEST_SKIP() << "user 1000 cannot reach the work folder " << Work("");
    }
    ASSERT_EQ(planted, 0);

    ASSERT_TRUE(daemon.Start()) << daemon.Log();
    EXPECT_EQ(PackLog(), "0\n");
    EXPECT_TRUE(daemon.WaitForLog(Work("956/uploading") + " is no folder of its own"))
        << daemon.Log();
    for (const std::string &victim : {tidyVictim, packVictim}) {
        EXPECT_EQ(FolderNames(victim), (std::vector<std::string>{"private.txt", "sub"})) << victim;
        EXPECT_EQ(ReadFileText(victim + "/private.txt"), "root only\n");
        EXPECT_EQ(ReadFileText(victim + "/sub/inner.txt"), "root only\n");
        struct stat st {};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(stat((victim + "/private.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
    }
    struct stat st {};
    ASSERT_EQ(stat((Work("956/") + pack).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_NE(daemon.Log().find(Work("955") + " is no folder of its own"), std::string::npos);
}

TEST_F(LogCollectE2eTest, KillWhilePackingLeavesNoPackAndTheNextStartTidies)
{
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string bytes(64 << 20, '\0');
        random.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        daemon.WriteFile("/data/log/huge.bin", bytes);
    }
    StartDaemon();
    Inject(902000002);
    std::string temp;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto &name : FolderNames(Work("902"), false)) {
            if (name.rfind("writing_EventId_", 0) == 0) {
                temp = name;
                return true;
            }
        }
        return false;
    })) << daemon.Log();
    daemon.Kill();
    EXPECT_TRUE(Packs(Work("902")).empty()) << "a pack name appeared before the pack was whole";
    EXPECT_EQ(FolderNames(Work("902"), false), std::vector<std::string>{temp});
    StartDaemon();
    EXPECT_TRUE(FolderNames(Work("902"), false).empty());
    EXPECT_TRUE(
        daemon.WaitForLog("DeleteTempFileInEventDir remove leftover " + Work("902/") + temp));
}

// The production binary with the sample configuration of etc/, as a phone ships it: an app
// crash collects the newest crash reports of the dropbox and the outputs of real commands,
// and the pack is handed over.
TEST_F(LogCollectE2eTest, SampleConfigurationCollectsRealLogs)
{
    vantrix_test::CopySampleRules(daemon);
    vantrix_test::WriteExecutable(scratch, "bin/logcat", "#!/bin/sh\necho \"logcat $*\"\n");
    for (int i = 1; i <= 3; ++i) {
        const std::string file =
            "/data/system/dropbox/data_app_crash@170000000" + std::to_string(i) + "000.txt";
        daemon.WriteFile(file, "crash " + std::to_string(i) + "\n");
        SetMtime(daemon.Path(file), 1700000000 + i * 60);
    }
    ASSERT_TRUE(daemon.Start({}, DaemonFixture::Binary::Production)) << daemon.Log();
    auto result = daemon.Ctl({"inject-event", "901001001", std::to_string(time(nullptr)),
                              R"({"PackageName":"com.example.app","PID":4242})"});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(WaitFor([&] { return Packs(Work("901")).size() == 1; })) << daemon.Log();
    const std::string pack = Work("901/") + Packs(Work("901"))[0];
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries));
    std::map<std::string, std::string> byName;
    for (const auto &entry : entries) {
        // Command outputs carry a time prefix: keep what follows it.
        std::string name = entry.first.substr(entry.first.rfind('/') + 1);
        std::smatch m;
        if (std::regex_match(name, m, std::regex(R"(\d{14}_\d{1,6}_(.*))"))) {
            name = m[1];
        }
        byName[name] = entry.second;
    }
    EXPECT_EQ(byName["data_app_crash@1700000003000.txt"], "crash 3\n");
    EXPECT_EQ(byName["data_app_crash@1700000002000.txt"], "crash 2\n");
    EXPECT_EQ(byName.count("data_app_crash@1700000001000.txt"), 0u);  // latest=2
    EXPECT_EQ(byName["logcat.txt"], "logcat -d -b main,system,crash -t 4000\n");
    EXPECT_EQ(byName["meminfo.txt"].rfind("MemTotal:", 0), 0u);
    EXPECT_FALSE(byName["loadavg.txt"].empty());
    EXPECT_EQ(PackLog(), "0\n");
    EXPECT_EQ(Packs(Work("901/uploading")).size(), 1u);
}

}  // namespace
