// The log processor on real folders below a temporary root: the decision and names on the
// pipeline's side, collection and packing on its workers, the pack quota, the start-up
// recount and tidy, the moves into "uploading" and the upload gates.
#include "logcollect/event_log_processor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/event_quota_xml_parser.h"
#include "core/event_loop.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/plugin_test_context.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait_for.h"
#include "fixtures/walker_pause.h"
#include "fixtures/zip_entries.h"
#include "logcollect/folder_scan.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/dev_info.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::DevInfo;
using android::Vantrix::Event;
using android::Vantrix::EventLogProcessor;
using android::Vantrix::EventLoop;
using android::Vantrix::EventQuotaXmlParser;
using android::Vantrix::FolderScan;
using android::Vantrix::RET_CONTINUE;
using android::Vantrix::RET_FAIL;
using android::Vantrix::TimeUtil;
using vantrix_test::MakeDirs;
using vantrix_test::PluginTestContext;
using vantrix_test::ReadFileText;
using vantrix_test::ScopedPathPrefix;
using vantrix_test::ScopedRoot;
using vantrix_test::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr const char *kStableVersion = "V14.0.3.0.ABCD";
constexpr int64_t kDay = 86400;

const char kQuota[] = R"(<EventQuota>
  <Stable>
    <Summary defLogCnt="10" UploadExpireYear="3" Level1Month="3" Level1Max="10"
             Level2Month="6" Level2Max="5" Level3Month="12" Level3Max="2"/>
    <Domain name="app" eventMin="901000000" eventMax="901999999" maxLogCnt="10">
      <SubDomain eventMin="901001000" eventMax="901001999" maxLogCnt="4"/>
    </Domain>
    <Domain name="perf" eventMin="902000000" eventMax="902999999" maxLogCnt="10"/>
  </Stable>
</EventQuota>
)";

const char kPolicy[] = R"(<PrivacyPolicy>
  <Region locale="en-US" allowEvent="GENERAL-GENERAL" allowPrv="L2-L2"/>
</PrivacyPolicy>
)";

// 901000001: one rule of each kind, and rules that must yield nothing.
// 901000002: rules that are bad input of every sort, and one good file.
// 901001001..: a command only, for the quota and the concurrency tests.
// 902000001: a command that takes its time.
const char kUpload[] = R"(<UploadConfig>
  <TemplateGroup>
    <Template name="state">
      <Cmd run="standin-cmd state" output="state.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    </Template>
  </TemplateGroup>
  <Event range="901000001">
    <Path path="/data/log/static.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/dyn/" pattern="app_\d+\.log" option="latest=3"
                 FaultLevel="GENERAL" PrivacyLevel="L2"/>
    <Import template="state"/>
    <Cmd run="dumpsys activity processes" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/private.log" FaultLevel="GENERAL"/>
    <Path path="/data/log/missing.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="no-such-command-vantrix" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="standin-cmd low" FaultLevel="INFORMATIVE" PrivacyLevel="L1"/>
  </Event>
  <Event range="901000002">
    <Path path="/data/log/static.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/links" pattern=".*" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/dyn" pattern="app_(" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/dyn" pattern="(a*)*b" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <DynamicPath dir="/data/log/none" pattern=".*" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/vendor/../../data/log/static.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="standin-cmd escape" output="../../escape.txt" FaultLevel="GENERAL"
         PrivacyLevel="L1"/>
    <Cmd run="standin-hang 30" output="never.txt" option="block=1" FaultLevel="GENERAL"
         PrivacyLevel="L1"/>
  </Event>
  <Event min="901001000" max="901001999">
    <Cmd run="standin-barrier" output="barrier.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/bulk.bin" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
  <Event range="902000001">
    <Cmd run="standin-sleep 2" output="slow.txt" option="block=20" FaultLevel="GENERAL"
         PrivacyLevel="L1"/>
  </Event>
  <Event range="902000002">
    <Path path="/data/log/big.bin" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
  <Event range="903000001">
    <Path path="/data/log/swap.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Cmd run="standin-swap" output="swap.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
  <Event range="903000002">
    <Cmd run="standin-cmd made" output="made.txt" FaultLevel="GENERAL" PrivacyLevel="L1"/>
    <Path path="/data/log/static.log" FaultLevel="GENERAL" PrivacyLevel="L1"/>
  </Event>
</UploadConfig>
)";

void SetMtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool FileExistsDir(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    FolderScan::GetFileInDirByPattern(folder, ".*", false, false, -1, names);
    std::sort(names.begin(), names.end());
    return names;
}

// A pack name as the processor makes it, with a chosen time.
std::string PackName(uint32_t id, const std::string &when = "20240101120000")
{
    return "EventId_orba_cassini_SERIAL_" + when + "_" + std::to_string(id) + ".zip";
}

class LogProcessorTest : public testing::Test {
  protected:
    void SetUp() override
    {
        DevInfo::ResetCacheForTesting();
        DevInfo::SetActivateTime(static_cast<uint64_t>(time(nullptr)));
        ctx = std::make_unique<PluginTestContext>(root.path());
        MakeDirs(ctx->configDir);
        MakeDirs(ctx->workDir);
        ctx->Set("persist.sys.vantrix.ue_mode", "on");
        ctx->Set("ro.build.version.incremental", kStableVersion);
        ctx->Set("ro.product.locale", "en-US");
        ctx->Set("ro.orba.build.region", "CN");
        ctx->Set("ro.ril.oem.sno", "SN0001");
        ctx->Set("ro.build.fingerprint", "orba/cassini/cassini:14/UKQ1/V14.0.3.0:user/keys");
        WriteConfig("event_quota.xml", kQuota);
        WriteConfig("privacy.xml", kPolicy);
        WriteConfig("event_upload.xml", kUpload);
        WriteConfig("log_roots", "/data/log\n");
        const std::string bin = root.dir().MakeDir("bin");
        vantrix_test::WriteExecutable(root.dir(), "bin/standin-cmd",
                                      "#!/bin/sh\necho \"standin $*\"\n");
        vantrix_test::WriteExecutable(root.dir(), "bin/dumpsys",
                                      "#!/bin/sh\necho \"dumpsys $*\"\n");
        vantrix_test::WriteExecutable(root.dir(), "bin/standin-sleep",
                                      "#!/bin/sh\nsleep \"$1\"\necho slept\n");
        vantrix_test::WriteExecutable(root.dir(), "bin/standin-hang",
                                      "#!/bin/sh\nexec sleep \"$1\"\n");
        path = std::make_unique<ScopedPathPrefix>(bin);
    }
    void TearDown() override
    {
        if (plugin != nullptr) {
            plugin->OnUnload();
        }
        if (loop != nullptr) {
            loop->StopLoop();
        }
        DevInfo::SetActivateTime(0);
    }

    void WriteConfig(const std::string &name, const std::string &text)
    {
        root.dir().WriteFile(ctx->configDir.substr(root.path().size() + 1) + name, text);
    }
    // Rule files in a configuration folder of their own, so that the readers read them anew.
    void UseConfigFolder(const std::string &name, const std::string &quota)
    {
        ctx->configDir = root.path() + "/" + name + "/";
        MakeDirs(ctx->configDir);
        WriteConfig("event_quota.xml", quota);
        WriteConfig("privacy.xml", kPolicy);
        WriteConfig("event_upload.xml", kUpload);
    }
    void Load()
    {
        plugin = new EventLogProcessor();
        plugin->SetPluginContext(ctx.get());
        loop = new EventLoop("logprocessor");
        loop->StartLoop();
        plugin->SetLooper(loop);
        plugin->OnLoad();
    }
    sp<Event> MakeEvent(uint32_t id, uint32_t type = android::Vantrix::EVENT_TYPE_FAULT)
    {
        sp<Event> event = new Event("test");
        event->type = type;
        event->eventId = id;
        return event;
    }
    // Hands a fault event to the plugin as the pipeline would; its pack's path.
    std::string Send(uint32_t id)
    {
        sp<Event> event = MakeEvent(id);
        EXPECT_EQ(plugin->OnEvent(event), RET_CONTINUE);
        std::string name = event->GetValue(android::Vantrix::EVENT_LOG_ZIP_NAME);
        return ctx->workDir + EventLogProcessor::GetDomain(id) + "/" + name;
    }
    // The pool has no task queued or running, looked at three times in a row.
    bool WaitIdle()
    {
        int quiet = 0;
        return WaitFor([&] {
            auto pool = plugin->GetWorkerPool();
            quiet = pool->GetQueueSize() == 0 && pool->GetBusyCount() == 0 ? quiet + 1 : 0;
            return quiet >= 3;
        });
    }
    std::string Work(const std::string &relative) { return ctx->workDir + relative; }
    std::string Rooted(const std::string &absolute) { return root.path() + absolute; }
    uint32_t Counted(uint32_t id)
    {
        EventQuotaXmlParser::DomainQuota quota;
        EventQuotaXmlParser::getInstance()->CheckLogCntLimitAfterIncr(
            ctx->configDir, kStableVersion, id, 0, &quota);
        return quota.realLogCnt;
    }
    std::string Switch() { return ctx->Stored("persist.sys.vantrix.ue_mode"); }
    // The job of a pack of the event as the pipeline hands it over.
    EventLogProcessor::LogJob Job(uint32_t id)
    {
        EventLogProcessor::LogJob job;
        job.eventId = id;
        job.folder = Work(EventLogProcessor::GetDomain(id));
        job.packName = PackName(id);
        return job;
    }
    // Files below the root's log root as a rule collects them (mapped paths).
    std::vector<EventLogProcessor::CollectedFile> Collected(const std::vector<std::string> &paths)
    {
        std::vector<EventLogProcessor::CollectedFile> files;
        for (const std::string &path : paths) {
            auto source = std::make_shared<android::Vantrix::LogCollectGuard::SourceFile>();
            std::string why;
            EXPECT_EQ(plugin->GetGuard()->OpenFile(path.substr(root.path().size()), *source, why),
                      android::Vantrix::LogCollectGuard::Verdict::OK)
                << path << ": " << why;
            EventLogProcessor::CollectedFile file;
            file.path = source->path;
            file.source = source;
            files.push_back(file);
        }
        return files;
    }

    ScopedRoot root;
    std::unique_ptr<PluginTestContext> ctx;
    std::unique_ptr<ScopedPathPrefix> path;
    sp<EventLogProcessor> plugin;
    sp<EventLoop> loop;
};

TEST_F(LogProcessorTest, DecisionNamesAndHandledNumbers)
{
    Load();
    struct Case {
        const char *noCatchLog;
        const char *dropReason;
        const char *zipLogName;  // "<pack>" for the planned upload path, "" for none
    } cases[] = {
        {"WAIT_LOG_CATCH", "", "WAIT_LOG_CATCH"},
        {"last catch log in 300s", "", "last catch log in 300s"},
        {"NO_LOG_CONFIG", "", ""},
        {"", "over daily quota", ""},
        {"", "", "<pack>"},
    };
    for (const auto &c : cases) {
        sp<Event> event = MakeEvent(901000009);
        event->SetValue("noCatchLog", c.noCatchLog);
        event->SetValue("dropReason", c.dropReason);
        EXPECT_EQ(plugin->OnEvent(event), RET_CONTINUE);
        std::string name = event->GetValue("EVENT_LOG_ZIP_NAME");
        if (std::string(c.zipLogName) == "<pack>") {
            EXPECT_TRUE(std::regex_match(name, std::regex(R"(EventId_\S+_\d{14}_\d{9}.zip)")))
                << name;
            EXPECT_EQ(name.rfind("EventId_orba_cassini_cassini_14_UKQ1_V14.0.3.0_user_keys_", 0),
                      0u)
                << name;
            EXPECT_EQ(name.substr(name.size() - 13), "901000009.zip");
            EXPECT_EQ(event->GetValue("zipLogName"), Work("901/uploading/") + name);
        } else {
            EXPECT_EQ(event->GetValue("zipLogName"), c.zipLogName) << c.noCatchLog;
            EXPECT_TRUE(name.empty());
        }
    }
    // Named after the second at which storage granted the collection, not the second the
    // event reaches the plugin: a commit between the two may take the clock past the next
    // grant of the same event, whose pack would otherwise have the same name.
    sp<Event> granted = MakeEvent(901000009);
    granted->logTime = 1700000000;
    plugin->OnEvent(granted);
    EXPECT_NE(
        granted->GetValue("EVENT_LOG_ZIP_NAME")
            .find("_" + TimeUtil::GetTimeDateStr(1700000000, "%Y%m%d%H%M%S") + "_901000009.zip"),
        std::string::npos)
        << granted->GetValue("EVENT_LOG_ZIP_NAME");
    // Uploading off: the pack goes to "ue_off" and no upload path is announced.
    ctx->Set("persist.sys.vantrix.ue_mode", "off");
    sp<Event> off = MakeEvent(901000009);
    plugin->OnEvent(off);
    EXPECT_EQ(off->GetValue("zipLogName"), "");
    EXPECT_FALSE(off->GetValue("EVENT_LOG_ZIP_NAME").empty());
    EXPECT_TRUE(FileExistsDir(Work("901/ue_off")));

    struct Range {
        uint32_t id;
        uint32_t type;
        int result;
    } ranges[] = {
        {890000000, 2, RET_FAIL},     {799999999, 2, RET_FAIL},     {1000000000, 2, RET_FAIL},
        {888888888, 2, RET_CONTINUE}, {900000000, 2, RET_CONTINUE}, {890000000, 4, RET_CONTINUE},
        {890000000, 3, RET_FAIL},     {901000009, 3, RET_CONTINUE},
    };
    for (const auto &r : ranges) {
        sp<Event> event = MakeEvent(r.id, r.type);
        event->SetValue("noCatchLog", "NO_LOG_CONFIG");
        EXPECT_EQ(plugin->OnEvent(event), r.result) << r.id << " type " << r.type;
    }
    EXPECT_TRUE(WaitIdle());
}

// One pack per event with every kind of rule; the working copies are gone afterwards and
// the pack is counted.
TEST_F(LogProcessorTest, FaultEventYieldsOnePackOfItsRules)
{
    root.dir().WriteFile("data/log/static.log", "static log\n");
    root.dir().WriteFile("data/log/private.log", "privacy level 5\n");
    for (int i = 1; i <= 10; ++i) {
        std::string file = root.dir().WriteFile("data/log/dyn/app_" + std::to_string(i) + ".log",
                                                "dyn " + std::to_string(i));
        SetMtime(file, 1700000000 + i * 60);
    }
    root.dir().WriteFile("data/log/dyn/other.txt", "not matched");
    Load();
    LogCapture capture;
    const std::string pack = Send(901000001);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(Exists(pack)) << pack;
    EXPECT_EQ(Names(Work("901")), std::vector<std::string>{pack.substr(pack.rfind('/') + 1)});

    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries));
    std::map<std::string, std::string> bySuffix;
    const std::string workEntry = Work("901/").substr(1);
    for (const auto &entry : entries) {
        if (entry.first.rfind(workEntry, 0) == 0) {
            // T, "%Y%m%d%H%M%S_<microseconds>_", then the output name.
            std::smatch m;
            std::string rest = entry.first.substr(workEntry.size());
            ASSERT_TRUE(std::regex_match(rest, m, std::regex(R"(\d{14}_\d{1,6}_(.*))"))) << rest;
            bySuffix["T" + m[1].str()] = entry.second;
        } else {
            bySuffix[entry.first] = entry.second;
        }
    }
    const std::string dyn = Rooted("/data/log/dyn/").substr(1);
    std::map<std::string, std::string> expected = {
        {dyn + "app_10.log", "dyn 10"},
        {dyn + "app_9.log", "dyn 9"},
        {dyn + "app_8.log", "dyn 8"},
        {Rooted("/data/log/static.log").substr(1), "static log\n"},
        {"Tstate.txt", "standin state\n"},
        {"Tdumpsys_ac_processes", "dumpsys activity processes\n"},
    };
    EXPECT_EQ(bySuffix, expected);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "GetSrcLogFileList log complaince not allow, type=1"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_DEBUG,
                                 "GetSrcLogFileList log complaince not allow, type=2"));
    EXPECT_EQ(
        capture.Count("AddStaticLog file " + Rooted("/data/log/missing.log") + " len is zero"), 1u);
    EXPECT_EQ(capture.Count("len is zero"), 2u);  // and the command that does not exist
    EXPECT_EQ(Counted(901000001), 1u);
    // The sources stay: no rule asked to delete them.
    EXPECT_TRUE(Exists(Rooted("/data/log/dyn/app_10.log")));
    EXPECT_EQ(ModeOf(pack), 0770u);
}

// Bad rules each yield nothing, the event still gets its pack of what was good, and nothing
// outside the collected folders gets into it.
TEST_F(LogProcessorTest, BadRulesYieldNothingAndTheEventStillCompletes)
{
    root.dir().WriteFile("data/log/static.log", "static log\n");
    root.dir().WriteFile("secret.txt", "outside");
    root.dir().MakeDir("data/log/links");
    ASSERT_EQ(
        symlink((root.path() + "/secret.txt").c_str(), Rooted("/data/log/links/abs.log").c_str()),
        0);
    ASSERT_EQ(symlink("../../../secret.txt", Rooted("/data/log/links/rel.log").c_str()), 0);
    ASSERT_EQ(symlink("/", Rooted("/data/log/links/rootdir").c_str()), 0);
    root.dir().WriteFile("data/log/dyn/" + std::string(200, 'a'), "catastrophe");
    Load();
    LogCapture capture;
    auto start = Clock::now();
    const std::string pack = Send(901000002);
    ASSERT_TRUE(WaitIdle());
    // The command that never ends was stopped after its block of 1 second (and 5 more for
    // the termination signal at most).
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries));
    std::vector<std::string> names;
    for (const auto &entry : entries) {
        names.push_back(entry.first);
        EXPECT_NE(entry.second, "outside") << entry.first;
    }
    std::vector<std::string> expected = {Rooted("/data/log/static.log").substr(1)};
    // The command killed at its timeout had printed nothing: its output is deleted.
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(Exists(root.path() + "/escape.txt"));
    EXPECT_FALSE(Exists(Work("escape.txt")));
    EXPECT_EQ(capture.Count("AddCmdLog output ../../escape.txt is not a file name"), 1u);
    EXPECT_EQ(capture.Count("GetFileInDirByPattern pattern app_( invalid"), 1u);
    EXPECT_EQ(
        capture.Count("AddStaticLog Path rule (path \"/data/vendor/../../data/log/static.log\") "
                      "of " +
                      ctx->configDir + "event_upload.xml refused: it holds a \".\" or \"..\" name"),
        1u);
    EXPECT_EQ(Names(Work("901")), std::vector<std::string>{pack.substr(pack.rfind('/') + 1)});
}

// A full disk while packing leaves neither a pack nor its temporary file, and no count.
TEST_F(LogProcessorTest, FullDiskLeavesNoPack)
{
    std::string big(1 << 20, '\0');
    std::mt19937 random(7);
    for (auto &c : big) {
        c = static_cast<char>(random());
    }
    root.dir().WriteFile("data/log/big.bin", big);
    Load();
    LogCapture capture;
    std::string pack;
    {
        vantrix_test::ScopedFileSizeLimit full(256 * 1024);
        pack = Send(902000002);
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_FALSE(Exists(pack));
    EXPECT_TRUE(Names(Work("902")).empty());
    EXPECT_EQ(Counted(902000002), 0u);
    EXPECT_EQ(capture.Count("PackLogToZip pack of event 902000002 not written whole"), 1u);
    // The same cause again is counted, not logged.
    {
        vantrix_test::ScopedFileSizeLimit full(256 * 1024);
        EventLogProcessor::LogJob job = Job(902000002);
        EXPECT_FALSE(plugin->PackLogToZip(job, Collected({Rooted("/data/log/big.bin")})));
    }
    EXPECT_EQ(capture.Count("not written whole"), 1u);

    // With room again the next event is packed, and the log says so once.
    pack = Send(902000002);
    ASSERT_TRUE(WaitIdle());
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries));
    EXPECT_EQ(entries[Rooted("/data/log/big.bin").substr(1)], big);
    // One pack could be luck; the second in a row is recovery.
    EXPECT_EQ(capture.Count("works again"), 0u);
    EventLogProcessor::LogJob job = Job(902000002);
    EXPECT_TRUE(plugin->PackLogToZip(job, Collected({Rooted("/data/log/big.bin")})));
    EXPECT_EQ(capture.Count("PackLogToZip write log packs works again, 1 more failures"), 1u);
}

// Pack names have whole seconds, so a second pack of an event in the same second has the
// name of the first (the storage plugin lets it through when its commit failed). The first
// pack stays as it is, in its folder or handed over, and the name is never in both.
TEST_F(LogProcessorTest, ASecondPackOfTheSameNameLeavesTheFirstAlone)
{
    const std::string first = root.dir().WriteFile("data/log/first.log", "first\n");
    const std::string second = root.dir().WriteFile("data/log/second.log", "second\n");
    Load();
    EventLogProcessor::LogJob job = Job(901000001);
    ASSERT_TRUE(vantrix_test::MakeDirs(job.folder + "/uploading"));
    ASSERT_TRUE(plugin->PackLogToZip(job, Collected({first})));
    EXPECT_FALSE(plugin->PackLogToZip(job, Collected({second})));
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/") + job.packName, entries));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{first.substr(1), "first\n"}}));
    EXPECT_EQ(Counted(901000001), 1u);

    ASSERT_EQ(rename((Work("901/") + job.packName).c_str(),
                     (Work("901/uploading/") + job.packName).c_str()),
              0);
    EXPECT_FALSE(plugin->PackLogToZip(job, Collected({second})));
    EXPECT_EQ(Names(Work("901")), std::vector<std::string>{"uploading"});
    ASSERT_TRUE(vantrix_test::ReadZipEntries(Work("901/uploading/") + job.packName, entries));
    EXPECT_EQ(entries.count(first.substr(1)), 1u);
}

// Two events of one number collected at the same time each pack their own command output,
// and neither leaves a working file behind. The commands end together, and packing the
// large file keeps both events busy long after either has noted its files: rules shared
// between the events would let the first delete the second's output and leak its own.
TEST_F(LogProcessorTest, EventsOfOneNumberAtOnceKeepTheirOwnFiles)
{
    const std::string gate = root.dir().MakeDir("gate");
    vantrix_test::WriteExecutable(root.dir(), "bin/standin-barrier",
                                  "#!/bin/sh\nmkdir \"" + gate +
                                      "/$$\"\n"
                                      "for i in $(seq 1 5000); do [ \"$(ls \"" +
                                      gate +
                                      "\" | wc -l)\" -ge 2 ] && break; "
                                      "sleep 0.001; done\necho \"output of $$\"\n");
    std::string bulk(8 << 20, '\0');
    std::mt19937 random(11);
    for (auto &c : bulk) {
        c = static_cast<char>(random());
    }
    root.dir().WriteFile("data/log/bulk.bin", bulk);
    Load();
    std::string first = Send(901001001);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another pack name
    std::string second = Send(901001001);
    ASSERT_TRUE(WaitIdle());
    for (const std::string &pack : {first, second}) {
        std::map<std::string, std::string> entries;
        ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries)) << pack;
        ASSERT_EQ(entries.size(), 2u) << pack;
        std::string output;
        for (const auto &entry : entries) {
            if (entry.second != bulk) {
                output = entry.second;
            }
        }
        EXPECT_EQ(output.rfind("output of ", 0), 0u) << pack;
    }
    EXPECT_EQ(Names(Work("901")).size(), 2u);  // the two packs, no working file
}

// The work folder belongs to user 1000, who may put a link in place of a domain folder, of
// an upload folder or of the information files' upload folder, each leading to a folder only
// root may use. The start-up tidy and the pack-log request never follow one: the folder it
// leads to keeps what it holds and its modes, and the packs and files stay where they are.
TEST_F(LogProcessorTest, TidyAndPackLogNeverFollowALinkBelowTheWorkFolder)
{
    auto rootOnly = [&](const std::string &name) {
        const std::string folder = root.dir().MakeDir(name);
        root.dir().WriteFile(name + "/leftover.txt", "keep");
        root.dir().WriteFile(name + "/sub/inner.txt", "keep");
        root.dir().WriteFile(name + "/" + PackName(955000009), "not a pack of ours");
        chmod((folder + "/leftover.txt").c_str(), 0600);
        chmod(folder.c_str(), 0700);
        return folder;
    };
    const std::string tidyVictim = rootOnly("tidy_victim");
    const std::string packVictim = rootOnly("pack_victim");
    const std::string infoVictim = rootOnly("info_victim");
    const std::vector<std::string> contents = {PackName(955000009), "leftover.txt", "sub"};
    MakeDirs(Work(""));
    ASSERT_EQ(symlink(tidyVictim.c_str(), Work("955").c_str()), 0);
    const std::string w = Work("").substr(root.path().size() + 1);
    root.dir().WriteFile(w + "956/" + PackName(956000001), "pack");
    ASSERT_EQ(symlink(packVictim.c_str(), Work("956/uploading").c_str()), 0);
    root.dir().WriteFile(w + "0/eventinfo.901", "{}\n");
    ASSERT_EQ(symlink(infoVictim.c_str(), Work("0/uploading").c_str()), 0);
    LogCapture capture;
    Load();
    sp<Event> request = MakeEvent(101, android::Vantrix::EVENT_TYPE_MESSAGE);
    plugin->OnEvent(request);
    EXPECT_EQ(request->GetIntValue("EVENT_SERVICE_UPLOAD_RET"), 0);

    for (const std::string &victim : {tidyVictim, packVictim, infoVictim}) {
        EXPECT_EQ(Names(victim), contents) << victim;
        EXPECT_EQ(ReadFileText(victim + "/leftover.txt"), "keep") << victim;
        EXPECT_EQ(ModeOf(victim + "/leftover.txt"), 0600u) << victim;
        EXPECT_EQ(ModeOf(victim), 0700u) << victim;
    }
    EXPECT_EQ(ReadFileText(Work("956/") + PackName(956000001)), "pack");
    EXPECT_EQ(ReadFileText(Work("0/eventinfo.901")), "{}\n");
    EXPECT_EQ(capture.Count("InitRecordLogCnt " + Work("955") + " is no folder of its own"), 1u);
    EXPECT_EQ(capture.Count("ProcessUploadingLog " + Work("955") + " is no folder of its own"), 1u);
    EXPECT_EQ(capture.Count(Work("956/uploading") + " is no folder of its own"), 1u);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "ProcessUploadingEvent failed create uploading folder"));
}

// A folder swapped for a link between the upload step's look and its moves: the moves go
// into the folder that was opened, never where the link leads.
TEST_F(LogProcessorTest, UploadFolderSwappedForALinkDuringTheMoves)
{
    const std::string victim = root.dir().MakeDir("victim");
    chmod(victim.c_str(), 0700);
    const std::string w = Work("").substr(root.path().size() + 1);
    root.dir().WriteFile(w + "957/" + PackName(957000001), "pack");
    root.dir().MakeDir(w + "957/uploading");
    Load();
    bool swapped = false;
    {
        vantrix_test::ScopedWalkerPause pause([&](auto step, int, const std::string &name) {
            if (step == vantrix_test::ScopedWalkerPause::Step::kPublish && !swapped &&
                name == PackName(957000001)) {
                swapped = rename(Work("957/uploading").c_str(), Work("957/held").c_str()) == 0 &&
                          symlink(victim.c_str(), Work("957/uploading").c_str()) == 0;
            }
        });
        sp<Event> request = MakeEvent(101, android::Vantrix::EVENT_TYPE_MESSAGE);
        plugin->OnEvent(request);
    }
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(Names(victim).empty());
    EXPECT_EQ(Names(Work("957/held")), std::vector<std::string>{PackName(957000001)});
    EXPECT_EQ(ModeOf(victim), 0700u);
}

// A link planted in place of the temporary name of the pack about to be written, while the
// job waits for a worker: the pack is not written through it, and the file it leads to keeps
// its content.
TEST_F(LogProcessorTest, LinkInPlaceOfAPacksTemporaryNameIsNeverWrittenThrough)
{
    root.dir().WriteFile("data/log/big.bin", "big");
    const std::string victim = root.dir().WriteFile("victim.txt", "root only\n");
    chmod(victim.c_str(), 0600);
    Load();
    // Every worker waits, so that the link is in place before the job runs.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto pool = plugin->GetWorkerPool();
    const int workers = pool->GetThreadCount();
    for (int i = 0; i < workers; ++i) {
        pool->AddTask([gate] { gate.wait(); }, "gate", 0, 100);
    }
    ASSERT_TRUE(WaitFor([&] { return pool->GetBusyCount() == workers; }));
    LogCapture capture;
    const std::string pack = Send(902000002);
    const std::string name = pack.substr(pack.rfind('/') + 1);
    ASSERT_EQ(symlink(victim.c_str(), Work("902/writing_" + name).c_str()), 0);
    open.set_value();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Exists(pack));
    EXPECT_EQ(ReadFileText(victim), "root only\n");
    EXPECT_EQ(ModeOf(victim), 0600u);
    EXPECT_EQ(Counted(902000002), 0u);
    EXPECT_EQ(capture.Count("PackLogToZip create zip failed 902000002"), 1u);
}

// A file swapped for a link to a root-only file after it was collected and before it is
// packed (here by the rule's own command, in the attacker's place): the pack reads the file
// that was checked, or nothing, never what the link leads to.
TEST_F(LogProcessorTest, CollectedFileSwappedForALinkBeforePackingIsNeverFollowed)
{
    const std::string secret = root.dir().WriteFile("secret.txt", "root only secret\n");
    chmod(secret.c_str(), 0600);
    const std::string swap = root.dir().WriteFile("data/log/swap.log", "swap log\n");
    vantrix_test::WriteExecutable(root.dir(), "bin/standin-swap",
                                  "#!/bin/sh\nmv '" + swap + "' '" + swap + ".old'\nln -s '" +
                                      secret + "' '" + swap + "'\necho swapped\n");
    Load();
    LogCapture capture;
    const std::string pack = Send(903000001);
    ASSERT_TRUE(WaitIdle());
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries)) << pack;
    ASSERT_EQ(entries.count(swap.substr(1)), 1u);
    EXPECT_EQ(entries[swap.substr(1)], "");  // no longer the file that was checked
    for (const auto &entry : entries) {
        EXPECT_EQ(entry.second.find("root only"), std::string::npos) << entry.first;
    }
    EXPECT_EQ(capture.Count("AddFileContentToZip open file " + swap + " failed"), 1u);
}

// Working files are created exclusively through the event's folder: a link planted under
// the name of a command's output just before it is made is never written through, and the
// event still gets its pack of the rest.
TEST_F(LogProcessorTest, LinkPlantedAtAWorkingFilesNameIsNeverWrittenThrough)
{
    root.dir().WriteFile("data/log/static.log", "static log\n");
    const std::string victim = root.dir().WriteFile("victim.txt", "root only\n");
    chmod(victim.c_str(), 0600);
    Load();
    bool planted = false;
    std::string pack;
    {
        vantrix_test::ScopedWalkerPause pause(
            [&](auto step, int folderFd, const std::string &name) {
                if (step == vantrix_test::ScopedWalkerPause::Step::kCreate && !planted &&
                    name.size() > 8 && name.compare(name.size() - 8, 8, "made.txt") == 0) {
                    planted = symlinkat(victim.c_str(), folderFd, name.c_str()) == 0;
                }
            });
        pack = Send(903000002);
        ASSERT_TRUE(WaitIdle());
    }
    ASSERT_TRUE(planted);
    EXPECT_EQ(ReadFileText(victim), "root only\n");
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(vantrix_test::ReadZipEntries(pack, entries)) << pack;
    EXPECT_EQ(entries, (std::map<std::string, std::string>{
                           {Rooted("/data/log/static.log").substr(1), "static log\n"}}));
}

// At start-up the newest packs stay within the quota (at most maxLogCnt - 1), leftovers of
// interrupted work are removed, and the folders of the upload step stay.
TEST_F(LogProcessorTest, StartUpRecountKeepsTheNewestAndRemovesLeftovers)
{
    std::vector<std::string> packs;
    for (int i = 0; i < 12; ++i) {
        bool off = i % 4 == 0;
        std::string name = PackName(901000100 + i);
        std::string file = root.dir().WriteFile(
            Work(off ? "901/ue_off/" : "901/").substr(root.path().size() + 1) + name, "pack");
        SetMtime(file, 1700000000 + i * 60);
        packs.push_back(file);
    }
    const std::string w901 = Work("901/").substr(root.path().size() + 1);
    root.dir().WriteFile(w901 + "writing_" + PackName(901000200), "half a pack");
    root.dir().WriteFile(w901 + "20240101120000_4711_meminfo.txt", "working copy");
    root.dir().WriteFile(w901 + "junk/inner.txt", "junk");
    root.dir().WriteFile(w901 + "ue_off/writing_" + PackName(901000201), "half");
    root.dir().WriteFile(w901 + "uploading/" + PackName(901000300), "handed over");
    root.dir().WriteFile(w901 + ".hidden", "kept");
    // Events from 800,000,000 keep their packs in 8xx folders, tidied the same way.
    const std::string w801 = Work("801/").substr(root.path().size() + 1);
    root.dir().WriteFile(w801 + "writing_" + PackName(801001001), "half a pack");
    root.dir().WriteFile(w801 + PackName(801001001), "pack");
    LogCapture capture;
    Load();
    EXPECT_EQ(Names(Work("801")), std::vector<std::string>{PackName(801001001)});
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(Exists(packs[i]), i >= 3) << i;
    }
    EXPECT_EQ(Names(Work("901")), (std::vector<std::string>{
                                      PackName(901000103), PackName(901000105), PackName(901000106),
                                      PackName(901000107), PackName(901000109), PackName(901000110),
                                      PackName(901000111), "ue_off", "uploading"}));
    EXPECT_TRUE(Exists(Work("901/.hidden")));
    EXPECT_EQ(Names(Work("901/ue_off")),
              (std::vector<std::string>{PackName(901000104), PackName(901000108)}));
    EXPECT_EQ(Counted(901000100), 9u);
}

// A domain over its pack quota keeps the newest half of the packs of the event's range
// before the new pack is made; packs of other ranges are not touched.
TEST_F(LogProcessorTest, QuotaClearingKeepsTheNewestPacksOfTheRange)
{
    vantrix_test::WriteExecutable(root.dir(), "bin/standin-barrier", "#!/bin/sh\necho quick\n");
    const std::string w901 = Work("901/").substr(root.path().size() + 1);
    for (int i = 0; i < 3; ++i) {
        SetMtime(root.dir().WriteFile(w901 + PackName(901001100 + i), "old"), 1700000000 + i);
    }
    for (int i = 0; i < 2; ++i) {
        SetMtime(root.dir().WriteFile(w901 + PackName(901002100 + i), "other"), 1600000000 + i);
    }
    Load();
    EXPECT_EQ(Counted(901001001), 3u);
    std::string first = Send(901001001);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Counted(901001001), 4u);  // the sub-domain's limit
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::string second = Send(901001002);
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> expected = {PackName(901001102), PackName(901002100),
                                         PackName(901002101), first.substr(first.rfind('/') + 1),
                                         second.substr(second.rfind('/') + 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Work("901")), expected);
    EXPECT_EQ(Counted(901001001), 3u);
}

// The pack-log request moves the packs and the information files into the "uploading"
// folders; packs of "ue_off" stay, and what an earlier request handed over is discarded.
TEST_F(LogProcessorTest, PackLogMovesPacksAndInformationFiles)
{
    const std::string w = Work("").substr(root.path().size() + 1);
    root.dir().WriteFile(w + "901/" + PackName(901000001), "a");
    root.dir().WriteFile(w + "902/" + PackName(902000001), "b");
    root.dir().WriteFile(w + "902/ue_off/" + PackName(902000002), "off");
    root.dir().WriteFile(w + "902/uploading/" + PackName(902000003), "stale");
    root.dir().WriteFile(w + "0/eventinfo.901", "{}\n");
    root.dir().WriteFile(w + "0/eventinfo.902.0", "{}\n");
    root.dir().WriteFile(w + "0/other", "stays");
    Load();
    EXPECT_EQ(Counted(902000001), 2u);
    sp<Event> request = MakeEvent(101, android::Vantrix::EVENT_TYPE_MESSAGE);
    EXPECT_EQ(plugin->OnEvent(request), RET_CONTINUE);
    EXPECT_EQ(request->GetIntValue("EVENT_SERVICE_UPLOAD_RET"), 0);
    EXPECT_EQ(Names(Work("901/uploading")), std::vector<std::string>{PackName(901000001)});
    EXPECT_EQ(Names(Work("902/uploading")), std::vector<std::string>{PackName(902000001)});
    EXPECT_EQ(Names(Work("902/ue_off")), std::vector<std::string>{PackName(902000002)});
    EXPECT_EQ(Names(Work("0/uploading")),
              (std::vector<std::string>{"eventinfo.901", "eventinfo.902.0"}));
    EXPECT_EQ(Names(Work("0")), (std::vector<std::string>{"other", "uploading"}));
    EXPECT_EQ(ModeOf(Work("901/uploading/" + PackName(901000001))), 0770u);
    EXPECT_EQ(Counted(902000001), 1u);  // the ue_off pack still counts
}

// A request that meets a running log task answers 1 at once and moves the pack once it is
// finished; the pack is never visible under its name before.
TEST_F(LogProcessorTest, PackLogDuringPackingAnswersOneAndMovesLater)
{
    Load();
    const std::string pack = Send(902000001);
    ASSERT_TRUE(WaitFor([&] { return plugin->GetWorkerPool()->GetBusyCount() == 1; }));
    LogCapture capture;
    sp<Event> request = MakeEvent(101, android::Vantrix::EVENT_TYPE_MESSAGE);
    plugin->OnEvent(request);
    EXPECT_EQ(request->GetIntValue("EVENT_SERVICE_UPLOAD_RET"), 1);
    EXPECT_FALSE(Exists(pack));
    const std::string moved = Work("902/uploading/") + pack.substr(pack.rfind('/') + 1);
    ASSERT_TRUE(WaitFor([&] { return Exists(moved); }, std::chrono::seconds(20)));
    EXPECT_FALSE(Exists(pack));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "ProcessUploadEvent start process upload event"));
    EXPECT_TRUE(WaitFor([&] {
        return capture.Contains(android::ANDROID_LOG_INFO,
                                "ProcessUploadEvent end process upload event");
    }));
}

// The gates in order: the switch, a factory build, the region, then the expiry schedule
// with its staged share of devices by the last digit of the serial number.
TEST_F(LogProcessorTest, UploadGates)
{
    Load();
    const int64_t now = static_cast<int64_t>(time(nullptr));
    struct Case {
        const char *name;
        const char *uploadSwitch;
        const char *factory;
        const char *region;
        const char *summary;
        int64_t activatedDaysAgo;
        const char *serial;
        const char *secondSerial;
        bool allowed;
        const char *switchAfter;
        const char *log;  // a line that must be there, "" for none
    } cases[] = {
        {"switch off", "off", "", "CN", R"(Level1Month="3")", 1, "SN1", "", false, "off",
         "CanUpload dev swtich off"},
        {"switch onctrl", "onctrl", "", "CN", R"(Level1Month="3")", 1, "SN1", "", false, "onctrl",
         "CanUpload dev swtich onctrl"},
        {"factory", "on", "1", "CN", R"(Level1Month="3")", 1, "SN1", "", false, "on",
         "CanUpload factory mode, no upload"},
        {"region", "on", "", "US", R"(Level1Month="3")", 1, "SN1", "", false, "on",
         "CanUpload region not support upload"},
        {"first stage", "on", "", "cn", R"(Level1Month="3" UploadExpireYear="1")", 30, "unknown",
         "unknown", true, "on", ""},
        {"second stage in", "on", "", "CN",
         R"(Level1Month="1" Level2Month="6" Level1Max="3" UploadExpireYear="1")", 60, "SN12", "",
         true, "on", ""},
        {"second stage out", "on", "", "CN",
         R"(Level1Month="1" Level2Month="6" Level1Max="3" UploadExpireYear="1")", 60, "SN17", "",
         false, "onctrl", "CanUploadRatio last number larger raito 7, level=3, close upload"},
        {"second serial", "on", "", "CN",
         R"(Level1Month="1" Level2Month="6" Level1Max="3" UploadExpireYear="1")", 60, "unknown",
         "PS1", true, "on", ""},
        {"no serial", "on", "", "CN",
         R"(Level1Month="1" Level2Month="6" Level1Max="3" UploadExpireYear="1")", 60, "unknown",
         "unknown", false, "onctrl", "CanUploadRatio unknown curent state, close upload"},
        {"third stage", "on", "", "CN",
         R"(Level1Month="1" Level2Month="2" Level3Month="12" Level2Max="1" UploadExpireYear="1")",
         100, "SN0", "", true, "on", ""},
        {"last stage", "on", "", "CN",
         R"(Level1Month="1" Level2Month="2" Level3Month="3" Level3Max="10" UploadExpireYear="1")",
         200, "SN9", "", true, "on", ""},
        {"expired", "on", "", "CN", R"(Level1Month="3" UploadExpireYear="1")", 366, "SN0", "",
         false, "onctrl", "IsNotExpired upload expired, close upload active="},
        {"an empty schedule has expired", "on", "", "CN", "", 1, "SN0", "", false, "onctrl",
         "IsNotExpired upload expired"},
    };
    int folder = 0;
    for (const auto &c : cases) {
        UseConfigFolder(
            "gate" + std::to_string(folder++),
            std::string("<EventQuota><Stable><Summary ") + c.summary + "/></Stable></EventQuota>");
        ctx->Set("persist.sys.vantrix.ue_mode", c.uploadSwitch);
        ctx->Set("ro.boot.factorybuild", c.factory);
        ctx->Set("ro.orba.build.region", c.region);
        ctx->Set("ro.ril.oem.sno", c.serial);
        ctx->Set("ro.ril.oem.psno", c.secondSerial);
        DevInfo::SetActivateTime(static_cast<uint64_t>(now - c.activatedDaysAgo * kDay));
        LogCapture capture;
        size_t serialReads = ctx->ReadsOf("ro.ril.oem.sno");
        sp<Event> request = MakeEvent(101, android::Vantrix::EVENT_TYPE_MESSAGE);
        plugin->OnEvent(request);
        EXPECT_EQ(request->GetIntValue("EVENT_SERVICE_UPLOAD_RET"), c.allowed ? 0 : -1) << c.name;
        EXPECT_EQ(Switch(), c.switchAfter) << c.name;
        if (c.log[0] != '\0') {
            EXPECT_EQ(capture.Count(c.log), 1u) << c.name;
        }
        if (std::string(c.name) == "first stage") {
            EXPECT_EQ(ctx->ReadsOf("ro.ril.oem.sno"), serialReads) << "serial read in stage 1";
        }
    }
}

// Events 103 and 104 set the switch from the request and the schedule; 104 also arrives as
// a broadcast and is handled on the plugin's loop.
TEST_F(LogProcessorTest, SwitchAndConfigurationUpdates)
{
    Load();
    struct Case {
        uint32_t id;
        int update;  // -1: no value
        const char *before;
        int64_t activatedDaysAgo;
        const char *after;
    } cases[] = {
        {103, 0, "on", 1, "off"},        {103, 1, "off", 1, "on"},   {103, 1, "on", 2000, "onctrl"},
        {103, -1, "off", 1, "on"},       {104, -1, "off", 1, "off"}, {104, -1, "onctrl", 1, "on"},
        {104, -1, "on", 2000, "onctrl"},
    };
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto &c : cases) {
        ctx->Set("persist.sys.vantrix.ue_mode", c.before);
        DevInfo::SetActivateTime(static_cast<uint64_t>(now - c.activatedDaysAgo * kDay));
        sp<Event> event = MakeEvent(c.id, android::Vantrix::EVENT_TYPE_MESSAGE);
        if (c.update >= 0) {
            event->SetValue("EVENT_UE_UPDATE", c.update);
        }
        plugin->OnEvent(event);
        EXPECT_EQ(Switch(), c.after) << c.id << " " << c.update << " " << c.before;
    }
    DevInfo::SetActivateTime(static_cast<uint64_t>(now));
    ctx->Set("persist.sys.vantrix.ue_mode", "onctrl");
    sp<Event> broadcast = MakeEvent(104, android::Vantrix::EVENT_TYPE_MESSAGE);
    plugin->OnUnorderedEvent(broadcast);
    EXPECT_TRUE(WaitFor([&] { return Switch() == "on"; }));
    std::set<android::Vantrix::EventRange> ranges;
    ASSERT_TRUE(plugin->GetListenerInfo(android::Vantrix::EVENT_TYPE_MESSAGE, ranges));
    EXPECT_EQ(ranges.size(), 1u);
    EXPECT_TRUE(ranges.begin()->Contains(104));
    EXPECT_EQ(plugin->GetListenerName(), "EventLogProcessor");
}

}  // namespace
