// The performance analyzer fed with crafted record sequences: which events it raises into
// "dftFaultEvent", which report lines it keeps and how it attributes them.
#include "plugins/perf_log_analyzer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/log.h"
#include "os/log_capture.h"
#include "util/fake_context.h"
#include "util/temp_dir.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::FakeContext;
using vantrix_test::TempDir;

using Counts = std::map<std::string, std::map<int32_t, int32_t>>;

constexpr int64_t kNow = 1700000000;
// "%Y-%m-%d %H:%M:%S" is this long.
constexpr size_t kTimeLength = 19;

// Keeps every event handed to a pipeline.
class CapturingContext : public FakeContext {
  public:
    void InsertEventToPipeline(const std::string &pipeline, sp<Event> event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        inserted.emplace_back(pipeline, event);
    }
    std::vector<std::pair<std::string, sp<Event>>> Inserted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return inserted;
    }

  private:
    std::mutex mutex;
    std::vector<std::pair<std::string, sp<Event>>> inserted;
};

Json::Value Parse(const std::string &text)
{
    Json::Value value;
    EXPECT_TRUE(JsonUtil::ConvertStrToJson(text, value)) << text;
    return value;
}

// The base record with the members of `overrides` replaced or added.
std::string Merge(const char *base, const std::string &overrides)
{
    Json::Value value = Parse(base);
    if (!overrides.empty()) {
        Json::Value extra = Parse(overrides);
        for (const auto &name : extra.getMemberNames()) {
            value[name] = extra[name];
        }
    }
    return JsonUtil::ConvertJsonToStr(value);
}

// A long message of pid 100 planned at 1000, 20 ms late, running 100 ms: its window is
// [1000, 1120] and it ran from 1020 to 1120. No cause dominates.
const char kMsg[] =
    R"({"EventID":1001,"PackageName":"com.app","PID":100,"MsgWallTime":100,"RunningTime":10,)"
    R"("RunnableTime":10,"CpuUTime":10,"CpuSTime":10,"IOTime":10,"SwapinTime":10,)"
    R"("ReclaimTime":10,"MsgPlanTime":1000,"Latency":20,"MsgSeq":7,"TargetName":"Handler",)"
    R"("Callback":"Cb","MsgWhat":3,"PlanTimeER":1000,"PlanTimeUP":1000})";
// A binder call of pid 100 from 1020 for 60 ms to pid 200 (thread 201); no server cause.
const char kBinder[] =
    R"({"EventID":1013,"DispatchTime":1020,"Duration":60,"PID":100,"PackageName":"com.server",)"
    R"("BinderInterface":"IFoo","BinderCode":5,"BinderTargetPid":200,"BinderTargetTid":201,)"
    R"("BinderTargetThreadFull":0,"BinderTargetRunning":10,"BinderTargetRunnable":10,)"
    R"("BinderTargetBlkio":10,"BinderTargetSwapin":10,"BinderTargetUTime":10,)"
    R"("BinderTargetSTime":10,"BinderTargetFreepages":10})";
// A lock wait of 51 ms in pid 100 at 1050.
const char kLock[] =
    R"({"EventID":1014,"DispatchTime":1050,"Latency":51,"PID":100,"ProcessName":"com.locker",)"
    R"("ThreadName":"main","FileName":"A.java","LineNumber":12,"FunctionName":"load",)"
    R"("HoldLockFileName":"B.java","HoldLockLine":34,"HoldLockFunction":"save"})";
// A frame of pid 100 planned at 1050, late.
const char kFrame[] =
    R"({"EventID":902001003,"PackageName":"com.app","PID":100,"PlanTimeER":1050})";

std::string Msg(const std::string &overrides = "")
{
    return Merge(kMsg, overrides);
}
std::string Binder(const std::string &overrides = "")
{
    return Merge(kBinder, overrides);
}
std::string Lock(const std::string &overrides = "")
{
    return Merge(kLock, overrides);
}
std::string Frame(const std::string &overrides = "")
{
    return Merge(kFrame, overrides);
}

// The oldest record of each history is never examined; these take that place.
const std::vector<std::string> kFillers = {
    R"({"EventID":1001,"PID":1})", R"({"EventID":1013,"PID":1})", R"({"EventID":1014,"PID":1})"};

class PerfLogAnalyzerTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    // A fresh analyzer with a fresh context.
    void Reset()
    {
        context = std::make_unique<CapturingContext>();
        analyzer = new PerfLogAnalyzer();
        analyzer->SetPluginContext(context.get());
        analyzer->OnLoad();
        analyzer->SetClockForTesting([this] { return clock; });
        clock = kNow;
    }

    void Feed(const std::string &text)
    {
        sp<Event> event(new Event("EventLogturboSource"));
        event->eventId = EVENT_ID_LOGTURBO;
        event->SetValue(EVENT_KEY_SAVE_PARAM_LIST, text);
        analyzer->OnEvent(event);
    }
    void Feed(const std::vector<std::string> &texts)
    {
        for (const auto &text : texts) {
            Feed(text);
        }
    }

    std::vector<sp<Event>> Events()
    {
        std::vector<sp<Event>> events;
        for (const auto &[pipeline, event] : context->Inserted()) {
            EXPECT_EQ(pipeline, "dftFaultEvent");
            events.push_back(event);
        }
        return events;
    }
    std::vector<Json::Value> Payloads()
    {
        std::vector<Json::Value> payloads;
        for (const auto &event : Events()) {
            payloads.push_back(Parse(event->GetValue(EVENT_KEY_PARAM_LIST)));
        }
        return payloads;
    }
    // "902001001 wrapped" or "902001005 plain", in the order raised.
    std::vector<std::string> EventSummary()
    {
        std::vector<std::string> summary;
        for (const auto &event : Events()) {
            Json::Value payload = Parse(event->GetValue(EVENT_KEY_PARAM_LIST));
            bool wrapped = payload.size() == 1 && payload.isMember("ParaClass");
            summary.push_back(std::to_string(event->eventId) + (wrapped ? " wrapped" : " plain"));
        }
        return summary;
    }
    // Report lines oldest first, each reduced to its format and number: "common 902001001",
    // "binder ...", "lock ...", "binderlock ...", "generic ... warn|err".
    std::vector<std::string> LineSummary()
    {
        std::vector<std::string> lines = analyzer->GetReportLines();
        std::vector<std::string> summary;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            summary.push_back(Kind(*it));
        }
        return summary;
    }
    static std::string Kind(const std::string &line)
    {
        std::string rest = line.size() > kTimeLength ? line.substr(kTimeLength) : "";
        auto numberAfter = [&rest](const std::string &prefix) {
            return std::to_string(strtol(rest.c_str() + prefix.size(), nullptr, 10));
        };
        auto starts = [&rest](const std::string &prefix) { return rest.rfind(prefix, 0) == 0; };
        if (starts(" EventId: ")) {
            bool warn = rest.find("The warninginfo is: ") != std::string::npos;
            return "generic " + numberAfter(" EventId: ") + (warn ? " warn" : " err");
        }
        if (starts(": EventId = ")) {
            return "common " + numberAfter(": EventId = ");
        }
        if (starts(": EventId= ")) {
            return "binder " + numberAfter(": EventId= ");
        }
        if (starts(":EventId= ")) {
            bool binder = rest.find("lock contention in binder cause") != std::string::npos;
            return (binder ? "binderlock " : "lock ") + numberAfter(":EventId= ");
        }
        return "unknown: " + line;
    }
    std::string Time() const { return TimeUtil::GetTimeDateStr(clock, "%Y-%m-%d %H:%M:%S"); }

    std::unique_ptr<CapturingContext> context;
    sp<PerfLogAnalyzer> analyzer;
    int64_t clock = kNow;
};

TEST_F(PerfLogAnalyzerTest, TakesOnlyExceptionLogRecordsAndNamesItself)
{
    sp<Event> event(new Event("x"));
    event->eventId = EVENT_ID_LOGTURBO;
    EXPECT_TRUE(analyzer->CanProcessEvent(event));
    for (uint32_t other : {0u, 902902u + 1, 902001003u, 1001u}) {
        event->eventId = other;
        EXPECT_FALSE(analyzer->CanProcessEvent(event)) << other;
    }
    EXPECT_FALSE(analyzer->CanProcessEvent(nullptr));
    EXPECT_EQ(analyzer->GetName(), "PerfLogAnalyzer");
    EXPECT_EQ(analyzer->GetVersion(), "PerfLogAnalyzer-1.0");
}

// One crafted sequence after the fillers: the events it raises, the report lines it leaves
// (oldest first) and the attribution table afterwards.
struct SequenceCase {
    const char *name;
    std::vector<std::string> records;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    Counts attribution;
    const char *log = nullptr;  // one line the analyzer must have logged, without its tag
};

const Counts kFrameOnly = {{"com.app", {{902001003, 1}}}};

TEST_F(PerfLogAnalyzerTest, CraftedSequencesRaiseTheExpectedConclusions)
{
    const std::string serverLock =
        Lock(R"({"PID":201,"ProcessName":"com.server","DispatchTime":1030})");
    const std::vector<SequenceCase> cases = {
        // Causes found in the message itself.
        {"app code on the CPU",
         {Msg(R"({"RunningTime":51,"CpuUTime":51})"), Frame()},
         {"902001001 wrapped", "902001003 wrapped"},
         {"common 902001001", "generic 902001003 err"},
         {{"system", {{902001001, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001001, com.app, 100, long running]"},
        {"running exactly half is not running",
         {Msg(R"({"RunningTime":50,"CpuUTime":51})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly,
         " [902001003, com.app, 100, doframe latency due to msg]"},
        {"running, user time exactly half",
         {Msg(R"({"RunningTime":51,"CpuUTime":50})"), Frame()},
         {"902001003 wrapped"},
         {"common 902049099", "generic 902001003 err"},
         kFrameOnly},
        {"running, kernel time with reclaim",
         {Msg(R"({"RunningTime":51,"CpuSTime":51,"ReclaimTime":51})"), Frame()},
         {"902001104 wrapped", "902001003 wrapped"},
         {"common 902001104", "generic 902001003 err"},
         {{"system", {{902001104, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001104, sytem, 100, long swapin]"},
        {"running, kernel time, reclaim exactly half",
         {Msg(R"({"RunningTime":51,"CpuSTime":51,"ReclaimTime":50})"), Frame()},
         {"902001003 wrapped"},
         {"common 902049099", "generic 902001003 err"},
         kFrameOnly},
        {"runnable before block I/O",
         {Msg(R"({"RunnableTime":51,"IOTime":51})"), Frame()},
         {"902001101 wrapped", "902001003 wrapped"},
         {"common 902001101", "generic 902001003 err"},
         {{"system", {{902001101, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001101, system, long runnable]"},
        {"block I/O",
         {Msg(R"({"IOTime":51})"), Frame()},
         {"902001102 wrapped", "902001003 wrapped"},
         {"common 902001102", "generic 902001003 err"},
         {{"system", {{902001102, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001102, system, long blockio]"},
        {"swap-in",
         {Msg(R"({"SwapinTime":51})"), Frame()},
         {"902001103 wrapped", "902001003 wrapped"},
         {"common 902001103", "generic 902001003 err"},
         {{"system", {{902001103, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001103, system, long swapin]"},
        {"system times exactly half",
         {Msg(R"({"RunnableTime":50,"IOTime":50,"SwapinTime":50})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},

        // Lock waits.
        {"lock wait inside the message",
         {Msg(), Lock(), Frame()},
         {"902001005 plain", "902001003 wrapped"},
         {"lock 902001005", "common 902049099", "generic 902001003 err"},
         {{"com.locker", {{902001005, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001005, com.locker, 100, lock waiting]"},
        {"lock wait at the message's start",
         {Msg(), Lock(R"({"DispatchTime":1020})"), Frame()},
         {"902001005 plain", "902001003 wrapped"},
         {"lock 902001005", "common 902049099", "generic 902001003 err"},
         {{"com.locker", {{902001005, 1}}}, {"com.app", {{902001003, 1}}}}},
        {"lock wait at the message's end",
         {Msg(), Lock(R"({"DispatchTime":1120})"), Frame()},
         {"902001005 plain", "902001003 wrapped"},
         {"lock 902001005", "common 902049099", "generic 902001003 err"},
         {{"com.locker", {{902001005, 1}}}, {"com.app", {{902001003, 1}}}}},
        {"lock wait before the message ran",
         {Msg(), Lock(R"({"DispatchTime":1019})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"lock wait after the message",
         {Msg(), Lock(R"({"DispatchTime":1121})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"lock wait of exactly half",
         {Msg(), Lock(R"({"Latency":50})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"lock wait of another process",
         {Msg(), Lock(R"({"PID":101})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"the newest matching lock wait is the cause",
         {Msg(), Lock(R"({"ProcessName":"older"})"), Lock(R"({"ProcessName":"newer"})"), Frame()},
         {"902001005 plain", "902001003 wrapped"},
         {"lock 902001005", "common 902049099", "generic 902001003 err"},
         {{"newer", {{902001005, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001005, newer, 100, lock waiting]"},

        // Binder calls: which calls match.
        {"binder call with no server cause",
         {Msg(), Binder(), Frame()},
         {"902001003 wrapped"},
         {"binder 902049099", "generic 902001003 err"},
         kFrameOnly},
        {"binder call filling the message exactly",
         {Msg(), Binder(R"({"Duration":100})"), Frame()},
         {"902001003 wrapped"},
         {"binder 902049099", "generic 902001003 err"},
         kFrameOnly},
        {"binder call of exactly half",
         {Msg(), Binder(R"({"Duration":50})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"binder call ending after the message",
         {Msg(), Binder(R"({"Duration":101})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"binder call starting before the message ran",
         {Msg(), Binder(R"({"DispatchTime":1019})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"binder call of another process",
         {Msg(), Binder(R"({"PID":101})"), Frame()},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},

        // Binder calls: the server's causes.
        {"server thread pool full",
         {Msg(), Binder(R"({"BinderTargetThreadFull":1,"BinderTargetRunnable":90})"), Frame()},
         {"902001003 wrapped"},
         {"binder 902001206", "generic 902001003 err"},
         kFrameOnly,
         " [902001206, com.app, 100, binder server thread full]"},
        {"server thread pool full for the system server",
         {Msg(R"({"PackageName":"system_server"})"), Binder(R"({"BinderTargetThreadFull":1})"),
          Frame()},
         {"902001206 wrapped", "902001003 wrapped"},
         {"binder 902001206", "generic 902001003 err"},
         kFrameOnly},
        {"server runnable",
         {Msg(), Binder(R"({"BinderTargetRunnable":51,"BinderTargetBlkio":51})"), Frame()},
         {"902001202 plain", "902001003 wrapped"},
         {"binder 902001202", "generic 902001003 err"},
         {{"system:binder", {{902001202, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001202, system, binder server long runnable]"},
        {"server block I/O",
         {Msg(), Binder(R"({"BinderTargetBlkio":51,"BinderTargetSwapin":51})"), Frame()},
         {"902001203 wrapped", "902001003 wrapped"},
         {"binder 902001203", "generic 902001003 err"},
         {{"system:binder", {{902001203, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001203, system, binder server long blockio]"},
        {"server swap-in",
         {Msg(), Binder(R"({"BinderTargetSwapin":51})"), Frame()},
         {"902001204 wrapped", "902001003 wrapped"},
         {"binder 902001204", "generic 902001003 err"},
         {{"system:binder", {{902001204, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001204, system, binder server long swapin]"},
        {"server running exactly half, waiting on a lock",
         {Msg(), Binder(R"({"BinderTargetRunning":50,"BinderTargetUTime":90})"), serverLock,
          Frame()},
         {"902001201 plain", "902001003 wrapped"},
         {"binderlock 902001201", "generic 902001003 err"},
         {{"app:binder com.server", {{902001201, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001201, com.server, 201, binder server lock waiting]"},
        {"server running its own code",
         {Msg(), Binder(R"({"BinderTargetRunning":51,"BinderTargetUTime":51})"), Frame()},
         {"902001200 wrapped", "902001003 wrapped"},
         {"binder 902001200", "generic 902001003 err"},
         {{"app:binder com.server", {{902001200, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001200, com.server, 200, binder server long running]"},
        {"server running in the kernel, reclaiming",
         {Msg(),
          Binder(R"({"BinderTargetRunning":51,"BinderTargetSTime":51,)"
                 R"("BinderTargetFreepages":51})"),
          Frame()},
         {"902001205 wrapped", "902001003 wrapped"},
         {"binder 902001205", "generic 902001003 err"},
         {{"system:binder", {{902001205, 1}}}, {"com.app", {{902001003, 1}}}},
         " [902001205, system, binder server long reclaim]"},
        {"server running in the kernel, free pages exactly half",
         {Msg(),
          Binder(R"({"BinderTargetRunning":51,"BinderTargetSTime":51,)"
                 R"("BinderTargetFreepages":50})"),
          Frame()},
         {"902001003 wrapped"},
         {"binder 902049099", "binder 902049099", "generic 902001003 err"},
         kFrameOnly},
        {"server running, no cause, waiting on a lock",
         {Msg(), Binder(R"({"BinderTargetRunning":51})"), serverLock, Frame()},
         {"902001201 plain", "902001003 wrapped"},
         {"binder 902049099", "binderlock 902001201", "generic 902001003 err"},
         {{"app:binder com.server", {{902001201, 1}}}, {"com.app", {{902001003, 1}}}}},
        {"server lock wait of another thread",
         {Msg(), Binder(R"({"BinderTargetRunning":51})"), Lock(R"({"PID":202})"), Frame()},
         {"902001003 wrapped"},
         {"binder 902049099", "binder 902049099", "generic 902001003 err"},
         kFrameOnly},
        {"server lock wait after the call",
         {Msg(), Binder(), Lock(R"({"PID":201,"DispatchTime":1081})"), Frame()},
         {"902001003 wrapped"},
         {"binder 902049099", "generic 902001003 err"},
         kFrameOnly},

        // The late record's window.
        {"frame planned as the message was",
         {Msg(R"({"CpuUTime":51,"RunningTime":51})"), Frame(R"({"PlanTimeER":1000})")},
         {"902001001 wrapped", "902001003 wrapped"},
         {"common 902001001", "generic 902001003 err"},
         {{"system", {{902001001, 1}}}, {"com.app", {{902001003, 1}}}}},
        {"frame planned as the message ended",
         {Msg(), Frame(R"({"PlanTimeER":1120})")},
         {"902001003 wrapped"},
         {"generic 902001003 err"},
         kFrameOnly},
        {"frame planned before the message",
         {Msg(R"({"CpuUTime":51,"RunningTime":51})"), Frame(R"({"PlanTimeER":999})")},
         {},
         {},
         {}},
        {"frame planned after the message", {Msg(), Frame(R"({"PlanTimeER":1121})")}, {}, {}, {}},
        {"frame of another process", {Msg(), Frame(R"({"PID":101})")}, {}, {}, {}},
        {"message of no wall time: classified, but the frame is not raised",
         {Msg(R"({"MsgWallTime":0})"), Frame(R"({"PlanTimeER":1010})")},
         {"902001001 wrapped"},
         {"common 902001001"},
         {{"system", {{902001001, 1}}}}},
        {"two messages, each classified, newest first",
         {Msg(R"({"IOTime":51})"), Msg(R"({"SwapinTime":51})"), Frame()},
         {"902001103 wrapped", "902001102 wrapped", "902001003 wrapped"},
         {"common 902001103", "common 902001102", "generic 902001003 err"},
         {{"system", {{902001102, 1}, {902001103, 1}}}, {"com.app", {{902001003, 1}}}}},
        {"activity step late",
         {Msg(), Frame(R"({"EventID":902001002})")},
         {"902001002 wrapped"},
         {"generic 902001002 err"},
         {{"com.app", {{902001002, 1}}}},
         " [902001002, com.app, 100, activity lifecycle latency due to msg]"},
        {"input late before the app, window from the input plan time",
         {Msg(R"({"PlanTimeER":5000})"),
          R"({"EventID":902002003,"PackageName":"com.app","PID":100,"DispatchTime":1050,)"
          R"("InputAction":"DOWN"})"},
         {"902002003 plain"},
         {"generic 902002003 err"},
         {{"system:input", {{902002003, 1}}}},
         " [902002003, com.app, 100, inputevent DOWN, latency]"},
        {"input late, no message in its window",
         {Msg(R"({"PlanTimeUP":5000})"),
          R"({"EventID":902002003,"PackageName":"com.app","PID":100,"DispatchTime":1050})"},
         {},
         {},
         {}},

        // Service creation: twice the messages' time against the monitored time.
        {"service creation, messages below half",
         {Msg(R"({"MsgWallTime":49})"),
          R"({"EventID":902001300,"PackageName":"com.app","PID":100,"DispatchTime":1050,)"
          R"("MonitorTime":100})"},
         {"902001300 plain"},
         {"generic 902001300 warn"},
         {{"com.app:starts", {{902001300, 1}}}},
         " [902001300, com.app, 100, service oncreate latency]"},
        {"service creation, messages exactly half",
         {Msg(R"({"MsgWallTime":50})"),
          R"({"EventID":902001300,"PackageName":"com.app","PID":100,"DispatchTime":1050,)"
          R"("MonitorTime":100})"},
         {"902001301 plain"},
         {"generic 902001301 warn"},
         {{"com.app:starts", {{902001301, 1}}}},
         " [902001301, com.app, 100,  service oncreate latency due to msg]"},
        {"service creation, nothing monitored, no message",
         {R"({"EventID":902001300,"PackageName":"com.app","PID":100})"},
         {"902001301 plain"},
         {"generic 902001301 warn"},
         {{"com.app:starts", {{902001301, 1}}}}},

        // Records analysed on their own.
        {"long frame",
         {R"({"EventID":902001004,"PackageName":"com.app","PID":100})"},
         {"902001004 plain"},
         {"generic 902001004 err"},
         {{"com.app", {{902001004, 1}}}},
         " [902001004, com.app, 100, long doframe]"},
        {"long traversals",
         {R"({"EventID":902001006,"PackageName":"com.app","PID":100})"},
         {"902001006 plain"},
         {"generic 902001006 err"},
         {{"com.app", {{902001006, 1}}}},
         " [902001006, com.app, 100, long traversals]"},
        {"input dispatcher",
         {R"({"EventID":902002001,"PID":100})"},
         {"902002001 plain"},
         {"generic 902002001 err"},
         {{"system:input", {{902002001, 1}}}},
         " [902002001, inputdispatcher, dispatch event latency]"},
        {"input in the app",
         {R"({"EventID":902002002,"PackageName":"com.app","PID":100,"InputAction":"UP"})"},
         {"902002002 plain"},
         {"generic 902002002 err"},
         {{"system:input", {{902002002, 1}}}},
         " [902002002, com.app, 100, inputevent UP before app latency]"},
        {"display compositor",
         {R"({"EventID":902001050,"PID":7})"},
         {"902001050 plain"},
         {"generic 902001050 err"},
         {{"system", {{902001050, 1}}}},
         " [902001050, surfaceflinger, 7 long running]"},
        {"broadcast receiver",
         {R"({"EventID":902001302,"PackageName":"com.app","PID":100,"Broadcast":"BOOT"})"},
         {"902001302 plain"},
         {"generic 902001302 warn"},
         {{"BOOT:starts", {{902001302, 1}}}},
         " [902001302, BOOT, 100, broadcast onreceive latency]"},
        {"content provider",
         {R"({"EventID":902001303,"PID":100,"ProviderClassName":"com.app.Prov"})"},
         {"902001303 plain"},
         {"generic 902001303 warn"},
         {{"com.app.Prov:starts", {{902001303, 1}}}},
         " [902001303, com.app.Prov, 100, provider oncreate latency]"},
        {"common method",
         {R"({"EventID":902049099,"PackageName":"com.app","PID":100})"},
         {},
         {"generic 902049099 err"},
         {},
         " [902049099, com.app, 100, common method latency]"},
        {"visible process killed",
         {R"({"EventID":902003001,"PackageName":"com.app","UID":10001,"OomAdj":200})"},
         {"902003001 plain"},
         {"generic 902003001 err"},
         {},
         " [902003001, com.app, 10001, killed process adj 200]"},
        {"cached process killed",
         {R"({"EventID":902003001,"PackageName":"com.app","UID":10001,"OomAdj":201})"},
         {},
         {"generic 902003001 err"},
         {}},
        {"unknown record",
         {R"({"EventID":7,"x":1})"},
         {},
         {},
         {},
         " UnIdentified log: eventID 7, info  {\"EventID\":7,\"x\":1}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        LogCapture capture;
        Feed(kFillers);
        Feed(c.records);
        EXPECT_EQ(EventSummary(), c.events);
        EXPECT_EQ(LineSummary(), c.lines);
        EXPECT_EQ(analyzer->GetAttributionCounts(), c.attribution);
        if (c.log != nullptr) {
            bool found = false;
            for (const auto &line : capture.Lines()) {
                found = found || (line.tag == "vantrix_perf" && line.message == c.log);
            }
            EXPECT_TRUE(found) << c.log;
        }
    }
}

}  // namespace
