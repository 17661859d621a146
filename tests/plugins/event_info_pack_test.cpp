#include "plugins/event_info_pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stats.h"
#include "core/plat_ctx_gbl.h"
#include "fixtures/loop_gate.h"
#include "fixtures/plugin_test_context.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "plugins/event_info_folder.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/json_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::DevInfo;
using android::Vantrix::Event;
using android::Vantrix::EventInfoFolder;
using android::Vantrix::EventInfoPack;
using android::Vantrix::EventLoop;
using android::Vantrix::EventStats;
using android::Vantrix::FolderWalker;
using android::Vantrix::JsonUtil;
using android::Vantrix::PlatCtxGbl;
using android::Vantrix::RET_CONTINUE;
using android::Vantrix::TimeUtil;
using vantrix_test::PluginTestContext;
using vantrix_test::ReadFileText;
using vantrix_test::TempDir;

constexpr uint64_t kNow = 1700000000;

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

Json::Value Parse(const std::string &text)
{
    Json::Value value;
    EXPECT_TRUE(JsonUtil::ConvertStrToJson(text, value)) << text;
    return value;
}

// Runs `phase` so that it starts and ends in the same wall-clock second, with a margin on
// either side (file times come from a coarser clock): the information files choose which of
// two full files starts again by their times in whole seconds. A phase that crossed a second
// is run again after `reset`; false if none of a few tries fitted.
bool InOneSecond(const std::function<void()> &reset, const std::function<void()> &phase)
{
    constexpr long kMarginNs = 50 * 1000 * 1000;
    constexpr int kTries = 10;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        reset();
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_nsec < kMarginNs || now.tv_nsec > 500 * 1000 * 1000) {
            const long wait = (1000L * 1000 * 1000 - now.tv_nsec) % (1000L * 1000 * 1000);
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait + kMarginNs));
        }
        struct timespec start {};
        clock_gettime(CLOCK_REALTIME, &start);
        phase();
        struct timespec end {};
        clock_gettime(CLOCK_REALTIME, &end);
        if (end.tv_sec == start.tv_sec && end.tv_nsec < 1000L * 1000 * 1000 - kMarginNs) {
            return true;
        }
    }
    return false;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void SetMtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class EventInfoPackTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ctx.Set("persist.sys.vantrix.ue_mode", "on");
        ctx.Set("persist.sys.vantrix.testmode", "InnerUser");
        PlatCtxGbl::ReplaceContextForTesting(&ctx);
        DevInfo::ResetCacheForTesting();
        vantrix_test::MakeDirs(ctx.workDir);
        plugin = new EventInfoPack();
        plugin->SetPluginContext(&ctx);
        plugin->OnLoad();
    }
    void TearDown() override
    {
        PlatCtxGbl::ReplaceContextForTesting(nullptr);
        DevInfo::ResetCacheForTesting();
    }
    sp<Event> MakeEvent(uint32_t id, const std::string &params, uint64_t time = kNow)
    {
        sp<Event> event(new Event("EventRadiator"));
        event->eventId = id;
        event->happenTime = time;
        if (!params.empty()) {
            event->SetValue("param_list", params);
        }
        return event;
    }
    void Send(sp<Event> event) { ASSERT_EQ(plugin->OnEvent(event), RET_CONTINUE); }
    std::string Info(const std::string &name) { return ReadFileText(ctx.workDir + "0/" + name); }
    std::string History() { return ReadFileText(ctx.workDir + "1/eventinfo"); }

    TempDir dir;
    PluginTestContext ctx{dir.path()};
    LogCapture capture;
    sp<EventInfoPack> plugin;
};

TEST_F(EventInfoPackTest, LoadSetsNameAndVersion)
{
    EXPECT_EQ(plugin->GetName(), "EventInfoPack");
    EXPECT_EQ(plugin->GetVersion(), "EventInfoPack-1.0");
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "OnLoad EventInfo OnLoad ok"));
}

TEST_F(EventInfoPackTest, InformationLineOfAnAcceptedEvent)
{
    sp<Event> event = MakeEvent(801000001, R"({"Reason":"x","Count":2})");
    event->SetValue("zipLogName", "/data/orbalog/vantrix/901/uploading/pack.zip");
    Send(event);
    std::vector<std::string> lines = Lines(Info("eventinfo.901"));
    ASSERT_EQ(lines.size(), 1u);
    Json::Value line = Parse(lines[0]);
    EXPECT_EQ(line.getMemberNames(),
              (std::vector<std::string>{"event_id", "event_info", "event_log", "event_su",
                                        "event_time", "user_type"}));
    EXPECT_EQ(line["event_id"].asUInt(), 801000001u);
    EXPECT_EQ(line["event_time"].asString(), TimeUtil::GetTimeDateStr(kNow, "%Y%m%d%H%M%S"));
    EXPECT_EQ(line["event_log"].asString(), "/data/orbalog/vantrix/901/uploading/pack.zip");
    EXPECT_FALSE(line["event_su"].asString().empty());
    EXPECT_EQ(line["user_type"].asString(), "InnerUser");
    EXPECT_EQ(JsonUtil::ConvertJsonToStr(line["event_info"]), R"({"Count":2,"Reason":"x"})");
    EXPECT_EQ(ModeOf(ctx.workDir + "0/eventinfo.901"), 0770u);
    EXPECT_EQ(ModeOf(ctx.workDir + "0"), 0775u);
    // The line is what a JSON object of these members writes, to the byte, also where a
    // value needs escapes.
    EXPECT_EQ(lines[0], JsonUtil::ConvertJsonToStr(line));
    sp<Event> escaped = MakeEvent(904000002, R"({"b":[1.25,"\u00e9\""],"a":{}})");
    escaped->SetValue("zipLogName", "pack \"\xc3\xa9\"\t.zip");
    Send(escaped);
    std::string other = Info("eventinfo.904");
    ASSERT_FALSE(other.empty());
    other.pop_back();  // the line feed
    EXPECT_EQ(other, JsonUtil::ConvertJsonToStr(Parse(other)));
    EXPECT_EQ(Parse(other)["event_log"].asString(), "pack \"\xc3\xa9\"\t.zip");
    EXPECT_NE(other.find(R"("event_info":{"a":{},"b":[1.25,"\u00e9\""]})"), std::string::npos)
        << other;

    // The same file for 901; no file for numbers outside the two ranges; no "event_info"
    // for a parameter text that is empty or no JSON.
    Send(MakeEvent(901000001, ""));
    Send(MakeEvent(902000001, "not json"));
    Send(MakeEvent(889000000, R"({"a":1})"));
    Send(MakeEvent(899999999, R"({"a":1})"));
    lines = Lines(Info("eventinfo.901"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(Parse(lines[1]).isMember("event_info"));
    EXPECT_EQ(Parse(lines[1])["event_log"].asString(), "");
    EXPECT_FALSE(Parse(Info("eventinfo.902")).isMember("event_info"));
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR,
                         "ProcessEventInfo event 902000001 not json convert to json failed"));
    EXPECT_EQ(Info("eventinfo.988"), "");
    EXPECT_EQ(Info("eventinfo.899"), "");

    // With the upload switch not "on" the line goes to "ue_off".
    ctx.Set("persist.sys.vantrix.ue_mode", "onctrl");
    Send(MakeEvent(903000001, R"({"a":1})"));
    EXPECT_EQ(Lines(Info("ue_off/eventinfo.903")).size(), 1u);
    EXPECT_EQ(Info("eventinfo.903"), "");
}

// Which events get an information line, which a subscription line.
TEST_F(EventInfoPackTest, DroppedAndWaitingEventsAndSubscriptions)
{
    struct Case {
        const char *dropReason;
        const char *noCatchLog;
        const char *subscribe;
        bool infoLine;
        bool historyLine;
    } cases[] = {
        {"", "", "", true, false},
        {"", "", "1", true, true},
        {"OVER_DAILY", "", "1", false, true},
        {"", "WAIT_LOG_CATCH", "1", false, true},
        {"", "NO_LOG_CONFIG", "", true, false},
        {"", "", "0", true, false},
        {"", "", "01", true, false},
    };
    size_t info = 0;
    size_t history = 0;
    for (const auto &c : cases) {
        sp<Event> event = MakeEvent(901000001, R"({"a":1})");
        event->SetValue("dropReason", c.dropReason);
        event->SetValue("noCatchLog", c.noCatchLog);
        event->SetValue("subscribe", c.subscribe);
        Send(event);
        info += c.infoLine ? 1 : 0;
        history += c.historyLine ? 1 : 0;
        EXPECT_EQ(Lines(Info("eventinfo.901")).size(), info) << c.dropReason << c.noCatchLog;
        EXPECT_EQ(Lines(History()).size(), history) << c.dropReason << c.noCatchLog;
    }
    // A subscribed event without parameters gets no subscription line.
    sp<Event> bare = MakeEvent(901000001, "");
    bare->SetValue("subscribe", "1");
    Send(bare);
    EXPECT_EQ(Lines(History()).size(), history);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "SaveSubscribeEvent event 901000001 eventStr is null"));
    EXPECT_EQ(ModeOf(ctx.workDir + "1"), 0740u);
    EXPECT_EQ(ModeOf(ctx.workDir + "1/eventinfo"), 0640u);
}

TEST_F(EventInfoPackTest, FullFilesRotateIntoTheirCompanions)
{
    std::string main = ctx.workDir + "0/eventinfo.901";
    std::string companion = main + ".0";
    vantrix_test::MakeDirs(ctx.workDir + "0");
    std::string full(EventInfoPack::kMaxInfoFileBytes - 1, 'a');
    full += "\n";
    dir.WriteFile("work/0/eventinfo.901", full);
    Send(MakeEvent(901000001, R"({"n":1})"));
    EXPECT_EQ(ReadFileText(main), full);
    ASSERT_EQ(Lines(ReadFileText(companion)).size(), 1u);

    // Both full: the one modified earlier starts again with the new line alone.
    dir.WriteFile("work/0/eventinfo.901.0", full);
    SetMtime(main, 1000);
    SetMtime(companion, 2000);
    Send(MakeEvent(901000001, R"({"n":2})"));
    EXPECT_EQ(ReadFileText(companion), full);
    ASSERT_EQ(Lines(ReadFileText(main)).size(), 1u);
    EXPECT_EQ(Parse(ReadFileText(main))["event_info"]["n"].asInt(), 2);

    dir.WriteFile("work/0/eventinfo.901", full);
    SetMtime(main, 3000);
    SetMtime(companion, 2000);
    Send(MakeEvent(901000001, R"({"n":3})"));
    EXPECT_EQ(ReadFileText(main), full);
    EXPECT_EQ(Parse(ReadFileText(companion))["event_info"]["n"].asInt(), 3);

    // Equal times: the main file starts again.
    dir.WriteFile("work/0/eventinfo.901.0", full);
    SetMtime(main, 4000);
    SetMtime(companion, 4000);
    Send(MakeEvent(901000001, R"({"n":4})"));
    EXPECT_EQ(Parse(ReadFileText(main))["event_info"]["n"].asInt(), 4);
}

// A process killed (kill -9) or a power cut in the middle of a write keeps what the kernel
// had copied so far, so a file can end inside a line. The next line must not be glued onto
// that piece: it goes, and the whole lines before it stay.
TEST_F(EventInfoPackTest, APieceOfALineLeftByAnEarlierWriteGoesBeforeTheNextLine)
{
    const std::string whole = R"({"event_id":901000001,"event_info":{"n":0}})"
                              "\n";
    const std::string piece = R"({"event_id":901000001,"event_in)";
    struct Case {
        const char *name;
        std::string before;  // what the file holds
        std::string kept;    // what stays of it
    } cases[] = {
        {"whole lines, then a piece", whole + whole + piece, whole + whole},
        {"a piece alone", piece, ""},
        // Longer than the block the end of the last line is looked for in.
        {"a long piece after a line", whole + std::string(10000, 'x'), whole},
    };
    const std::string file = ctx.workDir + "0/eventinfo.901";
    vantrix_test::MakeDirs(ctx.workDir + "0");
    int n = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteFile("work/0/eventinfo.901", c.before);
        Send(MakeEvent(901000001, R"({"n":)" + std::to_string(n) + "}"));
        const std::string text = ReadFileText(file);
        ASSERT_EQ(text.compare(0, c.kept.size(), c.kept), 0) << text;
        const std::vector<std::string> lines = Lines(text.substr(c.kept.size()));
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(Parse(lines[0])["event_info"]["n"].asInt(), n);
        n++;
    }
}

TEST_F(EventInfoPackTest, UnwritableFilesLoseTheLineAndNothingElse)
{
    // The information file is a directory; the folder is a file.
    vantrix_test::MakeDirs(ctx.workDir + "0/eventinfo.901");
    Send(MakeEvent(901000001, R"({"a":1})"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "ProcessEventInfo write event 901000001 info failed"));
    dir.WriteFile("work/1", "not a folder");
    sp<Event> subscribed = MakeEvent(902000001, R"({"a":1})");
    subscribed->SetValue("subscribe", "1");
    Send(subscribed);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO,
                                 "SaveSubscribeEvent event:902000001 Unable to open file"));
    EXPECT_EQ(ReadFileText(ctx.workDir + "1"), "not a folder");
    EXPECT_EQ(Lines(Info("eventinfo.902")).size(), 1u);

    // The same causes again (a full disk fails every event): counted, not logged, until a
    // line is written again.
    Send(subscribed);
    EXPECT_EQ(capture.Count("Unable to open file"), 1u);
    Send(MakeEvent(901000001, R"({"a":2})"));
    Send(MakeEvent(901000001, R"({"a":3})"));
    EXPECT_EQ(capture.Count("info failed"), 2u);  // once before, once after the line of 902
    ASSERT_EQ(rmdir((ctx.workDir + "0/eventinfo.901").c_str()), 0);
    Send(MakeEvent(901000001, R"({"a":4})"));
    Send(MakeEvent(901000001, R"({"a":5})"));
    EXPECT_EQ(capture.Count("ProcessEventInfo write event information works again, 1 more"), 1u);
    EXPECT_EQ(Lines(Info("eventinfo.901")).size(), 2u);
}

// The lines of events that waited on the loop together share one write; after failures they
// count toward "works again" one by one, as they would written alone.
TEST_F(EventInfoPackTest, LinesSharingAWriteCountTowardRecoveryOneByOne)
{
    const std::string file = ctx.workDir + "0/eventinfo.901";
    vantrix_test::MakeDirs(file);  // the file is a folder: every line fails
    Send(MakeEvent(901000001, R"({"n":1})"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "ProcessEventInfo write event 901000001 info failed"));
    ASSERT_EQ(rmdir(file.c_str()), 0);

    sp<EventLoop> loop = new EventLoop("infopack");
    loop->StartLoop();
    plugin->SetLooper(loop);
    {
        vantrix_test::LoopGate gate(loop);
        for (int n : {2, 3}) {
            sp<Event> event = MakeEvent(901000001, "{\"n\":" + std::to_string(n) + "}");
            loop->AddEvent(plugin, event, 0, false);
        }
        gate.Release();
        vantrix_test::Drain(loop);
    }
    EXPECT_EQ(Lines(ReadFileText(file)).size(), 2u);
    EXPECT_EQ(capture.Count("ProcessEventInfo write event information works again, 0 more "
                            "failures were not logged"),
              1u);
    loop->StopLoop();
}

// The work folder belongs to user 1000, who can put a link wherever the plugin writes or
// reads: in place of an information file, of its folder, of the subscription history or of
// its temporary file. None is followed: what the link leads to (a file only root may read or
// write) stays as it was, and nothing of it reaches a file the app reads.
TEST_F(EventInfoPackTest, LinksPlantedInTheWorkFolderAreNeverFollowed)
{
    const std::string secret =
        "4:{\"event_id\":1,\"secret\":\"root only\",\"event_time\":" + std::to_string(kNow) + "}\n";
    struct Case {
        const char *name;
        const char *link;  // below the work folder
        bool linkToFolder;
        bool subscribe;
    } cases[] = {
        {"information file", "0/eventinfo.901", false, false},
        {"information folder", "0", true, false},
        {"subscription history", "1/eventinfo", false, true},
        {"temporary history", "1/.eventinfo.tmp", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vantrix_test::RemoveTree(ctx.workDir);
        vantrix_test::MakeDirs(ctx.workDir + "1");
        vantrix_test::MakeDirs(ctx.workDir + "0");
        vantrix_test::RemoveTree(dir.Sub("victim"));
        const std::string victim = dir.MakeDir("victim");
        const std::string target = c.linkToFolder ? victim : dir.WriteFile("victim/secret", secret);
        chmod(target.c_str(), c.linkToFolder ? 0700 : 0600);
        const std::string link = ctx.workDir + c.link;
        if (c.linkToFolder) {
            vantrix_test::RemoveTree(link);
        }
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

        sp<Event> event = MakeEvent(901000001, R"({"a":1})");
        event->SetValue("subscribe", c.subscribe ? "1" : "0");
        Send(event);

        EXPECT_EQ(vantrix_test::FolderNames(victim),
                  c.linkToFolder ? std::vector<std::string>{} : std::vector<std::string>{"secret"});
        if (!c.linkToFolder) {
            EXPECT_EQ(ReadFileText(target), secret);
            EXPECT_EQ(ModeOf(target), 0600u);
        }
        struct stat st {};
        if (c.subscribe) {
            // The history starts anew: the link's file was not read as the old history.
            ASSERT_EQ(lstat((ctx.workDir + "1/eventinfo").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            std::vector<std::string> lines = Lines(History());
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(0, 2), "1:");
            EXPECT_EQ(History().find("root only"), std::string::npos);
        }
    }
}

// A disk that fills during the write: the part written is taken back, so the file keeps
// whole lines only.
TEST_F(EventInfoPackTest, PartialWriteIsUndone)
{
    Send(MakeEvent(901000001, R"({"n":1})"));
    std::string before = Info("eventinfo.901");
    ASSERT_FALSE(before.empty());
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = before.size() + 10;
    setrlimit(RLIMIT_FSIZE, &small);
    Send(MakeEvent(901000001, R"({"n":2,"pad":")" + std::string(300, 'p') + "\"}"));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(Info("eventinfo.901"), before);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "ProcessEventInfo write event 901000001 info failed"));
    Send(MakeEvent(901000001, R"({"n":3})"));
    EXPECT_EQ(Lines(Info("eventinfo.901")).size(), 2u);
}

TEST_F(EventInfoPackTest, SubscriptionHistoryKeepsItsWindowAndNumbers)
{
    auto subscribe = [&](uint64_t time, int n) {
        sp<Event> event = MakeEvent(901000001, "{\"n\":" + std::to_string(n) + "}", time);
        event->SetValue("subscribe", "1");
        event->SetValue("dropReason", "x");  // no information lines in this test
        Send(event);
    };
    subscribe(kNow, 1);
    std::vector<std::string> lines = Lines(History());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "1:");
    Json::Value first = Parse(lines[0].substr(2));
    EXPECT_EQ(first.getMemberNames(),
              (std::vector<std::string>{"event_id", "event_info", "event_su", "event_time"}));
    EXPECT_EQ(first["event_time"].asUInt64(), kNow);
    EXPECT_EQ(first["event_info"]["n"].asInt(), 1);

    // 1799 seconds later the first line stays; 1800 seconds after it, it goes, and the
    // numbers go on.
    subscribe(kNow + 1799, 2);
    EXPECT_EQ(Lines(History()).size(), 2u);
    subscribe(kNow + 1800, 3);
    lines = Lines(History());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 2), "2:");
    EXPECT_EQ(lines[1].substr(0, 2), "3:");

    // After 10000 comes 1; of a file of 150 lines the last 99 stay, in order.
    std::string big;
    for (int i = 1; i <= 150; ++i) {
        big += std::to_string(9850 + i) +
               ":{\"event_id\":1,\"event_time\":" + std::to_string(kNow + 2000) + "}\n";
    }
    dir.WriteFile("work/1/eventinfo", big);
    subscribe(kNow + 2000, 4);
    lines = Lines(History());
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0].substr(0, 5), "9902:");
    EXPECT_EQ(lines[98].substr(0, 6), "10000:");
    EXPECT_EQ(lines[99].substr(0, 2), "1:");
    // Lines that do not read are dropped; the last line that reads gives the number.
    dir.WriteFile("work/1/eventinfo", "garbage\n7:{\"event_time\":5}\n\n12:x\n");
    subscribe(kNow + 2000, 5);
    lines = Lines(History());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "8:");
}

// Renames onto the subscription history, seen at the walker's step before a name moves.
void CountHistoryRenames(FolderWalker::Step step, int, const char *name, void *arg)
{
    if (step == FolderWalker::Step::kPublish && std::string(name) == "eventinfo") {
        ++*static_cast<std::atomic<int> *>(arg);
    }
}

// Subscribed events that wait on the loop together rewrite (and sync) the history once, and
// leave it exactly as when each rewrote it alone: the window, the last 99 lines and the
// numbers after 10000 move on from one event to the next inside the write.
TEST_F(EventInfoPackTest, WaitingSubscriptionsRewriteTheHistoryOnce)
{
    std::string start;
    for (int i = 1; i <= 120; ++i) {
        start += std::to_string(9880 + i) +
                 ":{\"event_id\":1,\"event_time\":" + std::to_string(kNow + i * 10) + "}\n";
    }
    const std::vector<uint64_t> times = {kNow + 1500, kNow + 1805, kNow + 1900, kNow + 2500,
                                         kNow + 2600, kNow + 4000, kNow + 4000};
    auto event = [&](size_t n) {
        sp<Event> subscribed = MakeEvent(901000001, "{\"n\":" + std::to_string(n) + "}", times[n]);
        subscribed->SetValue("subscribe", "1");
        subscribed->SetValue("dropReason", "x");  // no information lines in this test
        return subscribed;
    };
    auto withoutSerial = [](const std::string &text) {
        return std::regex_replace(text, std::regex(R"("event_su":"[0-9]*")"), "");
    };
    std::atomic<int> renames{0};
    FolderWalker::SetTestPause(CountHistoryRenames, &renames);
    dir.WriteFile("work/1/eventinfo", start);
    for (size_t n = 0; n < times.size(); ++n) {
        Send(event(n));
    }
    const std::string alone = withoutSerial(History());
    EXPECT_EQ(renames.load(), static_cast<int>(times.size()));
    // The numbers went past 10000 at the first event; the last one kept those of the
    // window: the events 3 to 5 and itself.
    const std::vector<std::string> lines = Lines(alone);
    ASSERT_EQ(lines.size(), 4u) << alone;
    EXPECT_EQ(lines.front().substr(0, 2), "4:");
    EXPECT_EQ(lines.back().substr(0, 2), "7:");

    sp<EventLoop> loop = new EventLoop("subscribe");
    loop->StartLoop();
    plugin->SetLooper(loop);
    dir.WriteFile("work/1/eventinfo", start);
    renames = 0;
    {
        vantrix_test::LoopGate gate(loop);
        for (size_t n = 0; n < times.size(); ++n) {
            loop->AddEvent(plugin, event(n), 0, false);
        }
        gate.Release();
        vantrix_test::Drain(loop);
    }
    FolderWalker::SetTestPause(nullptr, nullptr);
    EXPECT_EQ(withoutSerial(History()), alone);
    EXPECT_EQ(renames.load(), 1);
    loop->StopLoop();
}

// The history reader must find what the pattern (\d+):.*event_time":(\d+) finds.
TEST(EventInfoPackHistoryLine, ReadsAsThePatternDoes)
{
    const std::regex pattern(R"((\d+):.*event_time":(\d+))", std::regex::ECMAScript);
    std::vector<std::string> lines = {
        R"(12:{"event_id":1,"event_time":1700000000})",
        R"(12:{"event_info":{"event_time":5},"event_time":77})",
        R"(x12:{"event_time":9})",
        R"(a:b 34:{"event_time":9})",
        R"(12 {"event_time":9})",
        R"(12:{"event_time":x} 13:{"event_time":4})",
        "12:\r{\"event_time\":9}",
        "12:{\"event_time\":9}\r13:{\"event_time\":8}",
        R"(12:{"event_time":"9"})",
        R"(99999999999:{"event_time":99999999999})",
        R"(:{"event_time":1})",
        "",
        R"(5:event_time":)",
        R"(5:event_time":6event_time":7)",
    };
    std::mt19937 random(7);
    const std::string alphabet = "12:e\"_timev\r x";
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        size_t length = random() % 40;
        for (size_t j = 0; j < length; ++j) {
            line += alphabet[random() % alphabet.size()];
        }
        if (random() % 2 == 0) {
            line.insert(random() % (line.size() + 1), "event_time\":");
        }
        lines.push_back(line);
    }
    for (const std::string &line : lines) {
        std::smatch match;
        bool expected = std::regex_search(line, match, pattern);
        uint32_t sequence = 0;
        uint32_t time = 0;
        ASSERT_EQ(EventInfoPack::ParseHistoryLine(line, sequence, time), expected) << line;
        if (expected) {
            EXPECT_EQ(sequence, android::Vantrix::StringUtil::ConvertUInt(match[1])) << line;
            EXPECT_EQ(time, android::Vantrix::StringUtil::ConvertUInt(match[2])) << line;
        }
    }
}

TEST(EventInfoFolderTest, InformationFileNames)
{
    struct Case {
        const char *name;
        bool matches;
    } cases[] = {
        {"eventinfo.901", true},    {"eventinfo.999.0", true}, {"eventinfo.901.0.0", true},
        {"eventinfo.801", false},   {"eventinfo.90", false},   {"eventinfo.9011", false},
        {"eventinfo.901.1", false}, {"eventinfo.901.", false}, {"eventinfo", false},
        {"xeventinfo.901", false},  {"ue_off", false},         {"uploading", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EventInfoFolder::IsInfoFileName(c.name), c.matches) << c.name;
    }
}

// The upload step moves the information files away and the app reads and deletes them,
// while events keep coming: every line arrives exactly once and whole.
TEST_F(EventInfoPackTest, WriterAndMoverAtOnceLoseNoLine)
{
    const int kEvents = 3000;
    const std::string folder = ctx.workDir + "0";
    const std::string upload = folder + "/uploading";
    vantrix_test::MakeDirs(folder);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int n = 0; n < kEvents; ++n) {
            // Never let both files fill up: that would empty one by design.
            while (android::Vantrix::FileUtil::GetFileSize(folder + "/eventinfo.901") +
                       android::Vantrix::FileUtil::GetFileSize(folder + "/eventinfo.901.0") >
                   EventInfoPack::kMaxInfoFileBytes) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            sp<Event> event = MakeEvent(901000000 + static_cast<uint32_t>(n % 1000),
                                        "{\"n\":" + std::to_string(n) + "}");
            plugin->OnEvent(event);
        }
        writing.store(false);
    });
    std::string received;
    int moves = 0;
    auto takeAll = [&] {
        int moved = EventInfoFolder::MoveInfoFiles(FolderWalker::Open(folder));
        moves += moved > 0 ? 1 : 0;
        ASSERT_TRUE(vantrix_test::MakeDirs(upload));
        for (const auto &name : vantrix_test::FolderNames(upload, false)) {
            EXPECT_EQ(ModeOf(upload + "/" + name), 0770u);
            received += ReadFileText(upload + "/" + name);
            unlink((upload + "/" + name).c_str());
        }
    };
    while (writing.load()) {
        takeAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    takeAll();
    EXPECT_GT(moves, 1);
    std::vector<int> seen(kEvents, 0);
    for (const std::string &line : Lines(received)) {
        Json::Value value;
        ASSERT_TRUE(JsonUtil::ConvertStrToJson(line, value)) << line;
        int n = value["event_info"]["n"].asInt();
        ASSERT_TRUE(n >= 0 && n < kEvents) << line;
        seen[n]++;
    }
    for (int n = 0; n < kEvents; ++n) {
        EXPECT_EQ(seen[n], 1) << n;
    }
}

// On its loop the plugin writes the lines of the events that waited together in one go: the
// files end exactly as when every event is written by itself, rotation and both folders
// included, and a line is on disk as soon as the loop is idle.
TEST_F(EventInfoPackTest, WaitingEventsLeaveTheFilesOfOneAtATime)
{
    // Written one at a time, every line is synced on its own, a few milliseconds each on a
    // disk: the files lie in memory, where a sync costs nothing, so that each pass fits in
    // one second.
    const TempDir memory(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    ctx.workDir = memory.path() + "/work/";
    vantrix_test::MakeDirs(ctx.workDir);
    // Groups 901 (with the folded 801), 902 and 999; lines of about 1 KiB, so that 901 fills
    // its file and its companion and starts one again inside the burst.
    std::vector<std::pair<uint32_t, std::string>> burst;
    const std::string pad(1000, 'p');
    for (int n = 0; n < 260; ++n) {
        uint32_t id =
            n % 5 == 4 ? 902000001 : (n % 7 == 3 ? 999000001 : (n % 2 ? 801000001 : 901000002));
        burst.emplace_back(id, "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}");
    }
    const std::vector<std::string> names = {"eventinfo.901", "eventinfo.901.0", "eventinfo.902",
                                            "eventinfo.999", "ue_off/eventinfo.901"};
    auto setSwitch = [&](const char *value) {
        ctx.Set("persist.sys.vantrix.ue_mode", value);
        DevInfo::ResetCacheForTesting();
    };
    // `inOrder` runs its work in the order of the events: at once, or queued on the loop.
    auto send = [&](const std::function<void(sp<Event>)> &deliver,
                    const std::function<void(std::function<void()>)> &inOrder) {
        for (size_t n = 0; n < burst.size(); ++n) {
            // The upload switch is off for a while: those lines go to "ue_off".
            if (n == 100 || n == 110) {
                inOrder([&setSwitch, n] { setSwitch(n == 100 ? "off" : "on"); });
            }
            deliver(MakeEvent(burst[n].first, burst[n].second));
        }
    };
    auto removeFiles = [&] {
        for (const auto &name : names) {
            unlink((ctx.workDir + "0/" + name).c_str());
        }
    };
    ASSERT_TRUE(InOneSecond(removeFiles, [&] {
        send([&](sp<Event> event) { Send(event); }, [](std::function<void()> work) { work(); });
    }));
    // Each line has a serial number of its own; the rest must be the same.
    auto WithoutSerial = [](const std::string &text) {
        return std::regex_replace(text, std::regex(R"("event_su":"[0-9]*")"), "");
    };
    std::map<std::string, std::string> alone;
    for (const auto &name : names) {
        alone[name] = Info(name);
    }
    removeFiles();
    // The main file filled, then its companion, then the main file started again.
    ASSERT_FALSE(alone["eventinfo.901.0"].empty());
    ASSERT_GT(Parse(Lines(alone["eventinfo.901"]).front())["event_info"]["n"].asInt(),
              Parse(Lines(alone["eventinfo.901.0"]).front())["event_info"]["n"].asInt());
    ASSERT_FALSE(alone["ue_off/eventinfo.901"].empty());

    sp<EventLoop> loop = new EventLoop("infopack");
    loop->StartLoop();
    plugin->SetLooper(loop);
    EventStats::Counter &written =
        EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, "EventInfoPack", "linesWritten");
    uint64_t writtenBefore = 0;
    ASSERT_TRUE(InOneSecond(
        [&] {
            removeFiles();
            writtenBefore = written.Get();
        },
        [&] {
            vantrix_test::LoopGate gate(loop);
            send([&](sp<Event> event) { loop->AddEvent(plugin, event, 0, false); },
                 [&](std::function<void()> work) { loop->AddTask(work, 0, false); });
            EXPECT_EQ(Info("eventinfo.902"), "");
            gate.Release();
            vantrix_test::Drain(loop);
        }));
    for (const auto &name : names) {
        EXPECT_EQ(WithoutSerial(Info(name)), WithoutSerial(alone[name])) << name;
    }
    EXPECT_EQ(written.Get() - writtenBefore, burst.size());

    // A lone event's line is there once the loop is idle.
    sp<Event> lone = MakeEvent(903000009, R"({"lone":1})");
    loop->AddEvent(plugin, lone, 0, false);
    vantrix_test::Drain(loop);
    EXPECT_EQ(Parse(Info("eventinfo.903"))["event_info"]["lone"].asInt(), 1);

    // Lines still waiting when the plugin goes are written, not lost: here its loop is one
    // that never runs, and the write task goes with it.
    vantrix_test::Drain(loop);
    loop->StopLoop();
    sp<EventLoop> stopped = new EventLoop("stopped");
    plugin->SetLooper(stopped);
    sp<Event> last = MakeEvent(903000009, R"({"last":1})");
    plugin->OnEvent(last);
    EXPECT_EQ(Lines(Info("eventinfo.903")).size(), 1u);
    plugin.clear();
    stopped.clear();
    EXPECT_EQ(Parse(Lines(Info("eventinfo.903")).back())["event_info"]["last"].asInt(), 1);
}

}  // namespace
