// The performance analyzer fed with crafted record sequences: which events it raises into
// "dftFaultEvent", which report lines it keeps and how it attributes them.
#include "plugins/perf_log_analyzer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/capturing_context.h"
#include "fixtures/perf_records.h"
#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/json_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::CapturingContext;
using vantrix_test::TempDir;

using Counts = std::map<std::string, std::map<int32_t, int32_t>>;

// The fixture's clock starts here and Reset() returns to it, so expected timestamps can be written
// down in advance. Tests that need time to pass move `clock` away from this value.
constexpr int64_t kNow = 1700000000;
// "%Y-%m-%d %H:%M:%S" is this long.
constexpr size_t kTimeLength = 19;

// A parse failure is reported through EXPECT_TRUE and does not stop the test: the caller gets
// whatever is in `value` and carries on. The failing text is printed to show which record or
// payload was malformed.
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
    // An empty string is no JSON object, so it must not reach Parse(), which would count it as a
    // test failure. The base record is then used as it stands.
    if (!overrides.empty()) {
        Json::Value extra = Parse(overrides);
        for (const auto &name : extra.getMemberNames()) {
            // Replacement is by whole top-level member: an override holding an object or array
            // takes the place of the old member and is not merged into it.
            value[name] = extra[name];
        }
    }
    return JsonUtil::ConvertJsonToStr(value);
}

using vantrix_test::kPerfBinder;
using vantrix_test::kPerfFrame;
using vantrix_test::kPerfLock;
using vantrix_test::kPerfMsg;

// The base message belongs to com.app, PID 100, is planned at 1000, starts after a latency of 20
// and takes 100 ms. It therefore runs from 1020 to 1120, and half of it is 50 ms. The boundary
// values 1019, 1020, 1120, 1121, 50 and 51 in the tests below follow from these numbers, so
// changing the base record changes what those cases mean.
std::string Msg(const std::string &overrides = "")
{
    return Merge(kPerfMsg, overrides);
}
// The base call starts with the message at 1020 and lasts 60 ms, so it ends at 1080, inside the
// message. Its server is com.server, process 200, and the thread that serves it is 201.
std::string Binder(const std::string &overrides = "")
{
    return Merge(kPerfBinder, overrides);
}
// The base wait lasts 51 ms, just over half of the base message, and carries the message's PID
// 100. Without overrides it is therefore accepted as the cause of the message's delay, and
// com.locker gets the blame.
std::string Lock(const std::string &overrides = "")
{
    return Merge(kPerfLock, overrides);
}
// A late frame of PID 100 whose plan time falls within the base message. It is the trigger in most
// sequences: messages, calls and lock waits are merely stored until a late record like this one
// makes the analyzer look back at them.
std::string Frame(const std::string &overrides = "")
{
    return Merge(kPerfFrame, overrides);
}

// These go in ahead of a sequence because the oldest record held in a history is not examined.
// With an older record already in place, the first crafted message, call or wait of a case can be
// found.
const std::vector<std::string> &kFillers = vantrix_test::kPerfFillers;

// Holds one analyzer wired to a capturing context and a clock that the tests control. Feed() calls
// OnEvent() directly, and the helpers then read the outcome back from the context (raised events)
// and from the analyzer (report lines, attribution). Results pile up until the next Reset(), so a
// test that loops over cases has to call it for each one.
class PerfLogAnalyzerTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    // A fresh analyzer with a fresh context.
    void Reset()
    {
        context = std::make_unique<CapturingContext>();
        analyzer = new PerfLogAnalyzer();
        // The context is passed as a raw pointer and stays owned by the fixture, so it has to stay
        // alive for as long as the analyzer may raise events into it.
        analyzer->SetPluginContext(context.get());
        analyzer->OnLoad();
        // The lambda captures the fixture and reads `clock` when it is called. A test moves the
        // analyzer's time just by assigning to `clock`, with no need to register again.
        analyzer->SetClockForTesting([this] { return clock; });
        clock = kNow;
    }

    void Feed(const std::string &text)
    {
        sp<Event> event(new Event("EventLogturboSource"));
        event->eventId = EVENT_ID_LOGTURBO;
        // The record text goes in under EVENT_KEY_SAVE_PARAM_LIST, whereas the events that the
        // analyzer raises carry their payload under EVENT_KEY_PARAM_LIST. Mixing up the two keys
        // would make the helpers below read the wrong text.
        event->SetValue(EVENT_KEY_SAVE_PARAM_LIST, text);
        // OnEvent() is called without asking CanProcessEvent() first. The tests look at the
        // results as soon as this returns, so they rely on the analysis being finished by then.
        analyzer->OnEvent(event);
    }
    void Feed(const std::vector<std::string> &texts)
    {
        // Order matters: the analyzer sees the records one after another, and a late record can be
        // explained only by what was fed before it.
        for (const auto &text : texts) {
            Feed(text);
        }
    }

    std::vector<sp<Event>> Events()
    {
        std::vector<sp<Event>> events;
        for (const auto &[pipeline, event] : context->Inserted()) {
            // The pipeline name is checked here once, so each test that reads events through this
            // helper also verifies where they were sent.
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
            // "Wrapped" means that the payload's sole member is "ParaClass", with the actual
            // record inside it. A payload that has "ParaClass" next to other members counts as
            // plain.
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
        // GetReportLines() gives the newest line first, so walking it backwards yields the order
        // in which the lines were written and lets them be compared with the order of the fed
        // records.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            summary.push_back(Kind(*it));
        }
        return summary;
    }
    static std::string Kind(const std::string &line)
    {
        // Drops the timestamp so that the formats can be told apart by what follows it. A line no
        // longer than the timestamp leaves an empty rest, matches no prefix and comes out as
        // "unknown".
        std::string rest = line.size() > kTimeLength ? line.substr(kTimeLength) : "";
        auto numberAfter = [&rest](const std::string &prefix) {
            // strtol() stops at the first character that is not a digit, so " EventId: 902001003
            // The errorinfo is: " gives 902001003. It is called only after the prefix has matched,
            // which keeps the start pointer inside the string.
            return std::to_string(strtol(rest.c_str() + prefix.size(), nullptr, 10));
        };
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test that does not scan the rest of the line.
        auto starts = [&rest](const std::string &prefix) { return rest.rfind(prefix, 0) == 0; };
        if (starts(" EventId: ")) {
            bool warn = rest.find("The warninginfo is: ") != std::string::npos;
            return "generic " + numberAfter(" EventId: ") + (warn ? " warn" : " err");
        }
        // The formats differ only in the blanks around the colon and the equals sign: ": EventId =
        // " is the common one, ": EventId= " the binder one and ":EventId= " the lock one. No
        // prefix is the start of another, so the order of these tests does not matter, but the
        // blanks do.
        if (starts(": EventId = ")) {
            return "common " + numberAfter(": EventId = ");
        }
        if (starts(": EventId= ")) {
            return "binder " + numberAfter(": EventId= ");
        }
        if (starts(":EventId= ")) {
            // Waits found directly and waits found in a binder server share the same prefix, so
            // the wording further along the line has to decide between them.
            bool binder = rest.find("lock contention in binder cause") != std::string::npos;
            return (binder ? "binderlock " : "lock ") + numberAfter(":EventId= ");
        }
        return "unknown: " + line;
    }
    // Formats the clock as it stands at the moment of the call. A line written before the clock
    // was moved will not match a Time() taken afterwards.
    std::string Time() const { return TimeUtil::GetTimeDateStr(clock, "%Y-%m-%d %H:%M:%S"); }

    // Declared before the analyzer and therefore destroyed after it, since members are destroyed
    // in reverse order. The analyzer holds a raw pointer to this object.
    std::unique_ptr<CapturingContext> context;
    sp<PerfLogAnalyzer> analyzer;
    int64_t clock = kNow;
};

TEST_F(PerfLogAnalyzerTest, TakesOnlyExceptionLogRecordsAndNamesItself)
{
    sp<Event> event(new Event("x"));
    event->eventId = EVENT_ID_LOGTURBO;
    EXPECT_TRUE(analyzer->CanProcessEvent(event));
    // 902001003 and 1001 are numbers of records inside the JSON text. As the id of an event they
    // must be refused, because the analyzer goes by the id of the event that carries the record.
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
    // Fed after the fillers, in this order. The last record is usually the late one that starts
    // the look back.
    std::vector<std::string> records;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    // The full table is compared, so a case also proves that no other key was blamed. The outer
    // key is who is blamed, the inner one the event number, and the value the number of
    // occurrences.
    Counts attribution;
    // Left null, no log line is checked. Otherwise one captured message with the tag
    // "vantrix_perf" must equal this text in full, including its leading blank.
    const char *log = nullptr;  // one line the analyzer must have logged, without its tag
};

// The table when no cause was attributed: the late frame itself is still counted once, against its
// package.
const Counts kFrameOnly = {{"com.app", {{902001003, 1}}}};

// A late record selects the messages of its own process whose span, from plan time to end,
// contains its time. For the base message that is 1000 to 1120 inclusive: 1000 and 1120 match, 999
// and 1121 do not. Matching messages are classified newest first, and the late record is raised
// after the causes. When no message matches, a late frame produces neither an event nor a report
// line.
TEST_F(PerfLogAnalyzerTest, CraftedSequencesRaiseTheExpectedConclusions)
{
    // A lock wait in the server is matched by thread: the wait's PID must be 201, the thread
    // serving the call, and the same wait with PID 202 is ignored. It must also start during the
    // call, which runs from 1020 to 1080, so 1030 matches and 1081 does not.
    const std::string serverLock =
        Lock(R"({"PID":201,"ProcessName":"com.server","DispatchTime":1030})");
    // A time counts as a cause only when it exceeds half of the message's wall time: of 100 ms, 51
    // is enough and 50 is not. Server times are measured against the message too, not against the
    // call: a server running 50 ms of a 60 ms call is still not "running". Where two causes exceed
    // the limit in one record, the expected event shows which is tested first, for example
    // runnable before block I/O.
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
    // One test body runs the whole table. Failures are reported with EXPECT, so a failing case
    // does not keep the later ones from running.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh analyzer, messages left in the history by the previous case could still
        // match this case's late record, and the counts and events would add up across cases.
        Reset();
        // Created anew for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        LogCapture capture;
        Feed(kFillers);
        Feed(c.records);
        // Compared in order as well as in content: a cause must come before the late record that
        // it explains.
        EXPECT_EQ(EventSummary(), c.events);
        // Report lines and events are separate results. A killed process with an adjustment of 201
        // leaves its line but raises nothing, whereas at 200 it does both, so neither list can be
        // derived from the other.
        EXPECT_EQ(LineSummary(), c.lines);
        // Raising an event does not imply blame. The full thread pool of a server raises 902001206
        // for system_server, yet the table holds only the late frame.
        EXPECT_EQ(analyzer->GetAttributionCounts(), c.attribution);
        if (c.log != nullptr) {
            bool found = false;
            for (const auto &line : capture.Lines()) {
                // The comparison is exact, so a change of wording or spacing in a log message
                // breaks the case that expects it.
                found = found || (line.tag == "vantrix_perf" && line.message == c.log);
            }
            EXPECT_TRUE(found) << c.log;
        }
    }
}

TEST_F(PerfLogAnalyzerTest, ReportLinesReadExactlyInTheirFourFormats)
{
    // Needed for the binder lock format, which is written when the thread serving the call was
    // itself waiting on a lock.
    const std::string serverLock =
        Lock(R"({"PID":201,"ProcessName":"com.server","DispatchTime":1030})");
    // The generic case also pins the separators. Strings and ordinary integers end in a full stop,
    // as in "Neg:-5.", while booleans, null, fractions, arrays and the unsigned 64-bit maximum end
    // in a comma, as in "Flag:true,". Null prints nothing between the colon and the comma.
    struct Case {
        const char *name;
        std::vector<std::string> records;
        // The oldest line is the interesting one because the cause is written before the line of
        // the late record that led to it.
        std::string line;  // the oldest line, after the time
    } cases[] = {
        {"common",
         {Msg(R"({"RunningTime":51,"CpuUTime":51})"), Frame()},
         ": EventId = 902001001 Err in com.app pid:100 msg wallTime=100ms, runningTime=51ms, "
         "runnableTime=10ms, cpuUTime=51ms, cpuSTime=10ms, ioTime=10ms, swapinTime=10ms, "
         "reclaimTime=10ms, msg planTime:1000ms latency:20ms seq:7 targetName:Handler "
         "callback:Cb msgWhat:3"},
        {"binder",
         {Msg(), Binder(), Frame()},
         ": EventId= 902049099 Err in com.app pid:100 msg took 100ms, binder time=60ms, "
         "interface=IFoo, code=5,msg planTime:1000 latency:20ms seq:7 targetName:Handler "
         "callback:Cb msgWhat:3"},
        {"lock",
         {Msg(), Lock(), Frame()},
         ":EventId= 902001005 Err in com.locker lock contention cause com.app pid:100 msg took "
         "100ms, waiter_thread:main, waiter_time:51ms, waiter_fileName:A.java, "
         "waiter_lineNumber:12, waiter_methodName:load,ownerFileName:B.java, "
         "ownerLineNumber:34, ownerMethodName:save, msg planTime:1000 latency:20ms seq:7 "
         "targetName:Handler callback:Cb msgWhat:3"},
        {"binder lock",
         {Msg(), Binder(), serverLock, Frame()},
         ":EventId= 902001201 Err in com.server lock contention in binder cause com.app pid:100 "
         "msg took 100ms,binder interface=IFoo, code=60, lock waiter_thread:main,waiter_time:51ms, "
         "waiter_fileName:A.java, waiter_lineNumber:12, waiter_methodName:load,"
         "ownerFileName:B.java, ownerLineNumber:34, ownerMethodName:savemsg planTime:1000 "
         "latency:20ms seq:7 targetName:Handler callback:Cb msgWhat:3"},
        {"generic, members in name order, the record number left out",
         {R"({"EventID":902001004,"PackageName":"com.app","PID":100,"Ratio":1.5,)"
          R"("Tags":["a"],"Flag":true,"Big":18446744073709551615,"Neg":-5,"Nil":null})"},
         " EventId: 902001004 The errorinfo is: Big:18446744073709551615,Flag:true,Neg:-5.Nil:,"
         "PID:100.PackageName:com.app.Ratio:1.5,Tags:[\"a\"],"},
        {"generic, start-up numbers are warnings",
         {R"({"EventID":902001303,"PID":3,"ProviderClassName":"P"})"},
         " EventId: 902001303 The warninginfo is: PID:3.ProviderClassName:P."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Feed(kFillers);
        Feed(c.records);
        auto lines = analyzer->GetReportLines();
        // ASSERT rather than EXPECT, because calling back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        // The list is newest first, so back() is the oldest line. The clock has not moved since
        // Reset(), which is why Time() gives the same timestamp as the one in the line.
        EXPECT_EQ(lines.back(), Time() + c.line);
    }
}

TEST_F(PerfLogAnalyzerTest, ReportLineIsCutAt1023Bytes)
{
    // No fillers are needed: a record of this number is reported on its own, without a look into
    // the histories. Member A alone exceeds the limit, so the cut falls inside its run of letters
    // and member B is never reached.
    Feed(R"({"EventID":902049099,"A":")" + std::string(2000, 'a') + R"(","B":"after"})");
    auto lines = analyzer->GetReportLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1023u);
    // Shows that the line was cut at the end rather than shortened in the middle: what follows A
    // is missing, and the last byte kept is still one of A's letters.
    EXPECT_EQ(lines[0].find("B:"), std::string::npos);
    EXPECT_EQ(lines[0].back(), 'a');
}

TEST_F(PerfLogAnalyzerTest, PayloadsCarryTheRecordsAndTheirMemberTypes)
{
    const Json::Value msg = Parse(Msg());
    // Takes the value by copy, so extending `msg` or another expected payload for one case leaves
    // the original untouched for the others.
    auto with = [](Json::Value value, const std::map<std::string, Json::Value> &members) {
        for (const auto &[name, member] : members) {
            value[name] = member;
        }
        return value;
    };
    auto wrapped = [](const Json::Value &value) {
        Json::Value outer(Json::objectValue);
        outer["ParaClass"] = value;
        return outer;
    };
    // The members that are taken over from the message into the lock payloads and the server
    // payloads, so that a conclusion about someone else still tells which message was delayed.
    const std::map<std::string, Json::Value> msgMembers = {
        {"MsgPlanTime", 1000},     {"Latency", 20},    {"MsgSeq", 7},
        {"TargetName", "Handler"}, {"Callback", "Cb"}, {"MsgWhat", 3}};
    Json::Value p3(Json::objectValue);
    p3["PackageName"] = "com.app";
    p3["PID"] = 100;
    p3["MsgWallTime"] = 100;
    p3["SystenBinderCostTime"] = 51;
    p3["Interface"] = "IFoo";
    p3["Code"] = 60;
    p3 = with(p3, msgMembers);
    // Starts from the lock record itself and adds the message to it. PackageName names the delayed
    // app here, while the owner of the lock record stays in ProcessName.
    Json::Value p1 = with(Parse(Lock()), msgMembers);
    p1 = with(p1, {{"PackageName", "com.app"}, {"MsgPid", 100}, {"MsgWallTime", 100}});
    const std::string serverLock =
        Lock(R"({"PID":201,"ProcessName":"com.server","DispatchTime":1030})");
    // For a wait inside the server the roles are swapped: PackageName is the server's, and the
    // delayed app moves to MsgName. MsgPid still is the PID of the message.
    Json::Value p2 = with(Parse(serverLock), msgMembers);
    p2 = with(p2, {{"PackageName", "com.server"},
                   {"MsgName", "com.app"},
                   {"MsgPid", 100},
                   {"MsgWallTime", 100},
                   {"Code", 60},
                   {"Interface", "IFoo"}});
    // Built the other way round from the lock payloads: the whole message is the base, and the
    // server's name, process and time are added to it.
    Json::Value p4 = with(msg, {{"BinderName", "com.server"},
                                {"BinderPid", 200},
                                {"BinderTargetCost", 51},
                                {"Interface", "IFoo"},
                                {"Code", 60}});
    struct Case {
        const char *name;
        std::vector<std::string> records;
        // Only the first event is compared, and that is the cause when one was found. With no
        // cause found, the late record comes first, which is how the "late frame, wrapped" case
        // gets at it.
        Json::Value payload;  // of the first event raised
    } cases[] = {
        {"wrapped message",
         {Msg(R"({"IOTime":51})"), Frame()},
         wrapped(with(msg, {{"IOTime", 51}}))},
        {"P1 lock wait", {Msg(), Lock(), Frame()}, p1},
        {"P2 server lock wait",
         {Msg(), Binder(R"({"BinderTargetRunning":51})"), serverLock, Frame()},
         p2},
        {"P3 server swap-in",
         {Msg(), Binder(R"({"BinderTargetSwapin":51})"), Frame()},
         wrapped(p3)},
        {"P4 server block I/O",
         {Msg(), Binder(R"({"BinderTargetBlkio":51})"), Frame()},
         wrapped(p4)},
        {"server runnable: the message with the server's block I/O time",
         {Msg(), Binder(R"({"BinderTargetRunnable":51,"BinderTargetBlkio":33})"), Frame()},
         with(msg, {{"BinderTargetTime", 33}})},
        {"member types carry over",
         {Msg(R"({"MsgPlanTime":"1000","MsgWhat":true})"), Lock(), Frame()},
         with(p1, {{"MsgPlanTime", "1000"}, {"MsgWhat", true}})},
        {"late frame, wrapped", {Msg(), Frame()}, wrapped(Parse(Frame()))},
        {"single record, plain",
         {R"({"EventID":902001004,"PackageName":"com.app","PID":100})"},
         Parse(R"({"EventID":902001004,"PackageName":"com.app","PID":100})")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Feed(kFillers);
        // In the case about member types, the plan time is fed as the string "1000" and the
        // message number as true. Both must reach the payload unchanged, so the analyzer may not
        // convert them to numbers while copying.
        Feed(c.records);
        auto events = Events();
        ASSERT_FALSE(events.empty());
        // Both sides are compared as parsed values, so the order of members and the layout of the
        // text play no part. The types do: the string "1000" is not equal to the number 1000.
        EXPECT_EQ(Parse(events[0]->GetValue(EVENT_KEY_PARAM_LIST)), c.payload)
            << events[0]->GetValue(EVENT_KEY_PARAM_LIST);
        // The envelope is checked on each event of the case, not just on the first, so the events
        // for late records are covered too.
        for (const auto &event : events) {
            EXPECT_EQ(event->sender, "PerformanceLog");
            EXPECT_EQ(event->type, EVENT_TYPE_FAULT);
            EXPECT_EQ(event->happenTime, static_cast<uint64_t>(kNow));
            // The payload must be the only value attached, so nothing of the incoming event may
            // leak into the raised one.
            EXPECT_EQ(event->GetKeyValuePairs().size(), 1u);
        }
    }
}

TEST_F(PerfLogAnalyzerTest, ARecordAloneInItsHistoryIsNeverExamined)
{
    const std::string cpu = Msg(R"({"RunningTime":51,"CpuUTime":51})");
    // The message is the only one in its history and hence the oldest, so it is passed over. With
    // no message examined, the late frame is not raised either.
    Feed({cpu, Frame()});
    EXPECT_TRUE(EventSummary().empty());
    EXPECT_TRUE(analyzer->GetReportLines().empty());
    // With two matching messages only the newer one is examined.
    Feed({cpu, Frame()});
    // Two equal messages are now held, but there is one 902001001, not two: the older is again
    // passed over. The events of both Feed() calls are in this list, which confirms that the first
    // call added none.
    EXPECT_EQ(EventSummary(), (std::vector<std::string>{"902001001 wrapped", "902001003 wrapped"}));
}

TEST_F(PerfLogAnalyzerTest, TheHundredAndFirstRecordOverwritesTheOldest)
{
    const std::string other = Msg(R"({"PID":5})");
    // The only message here with the late frame's PID. If it is examined, two events follow, its
    // cause and the frame; if not, there are none.
    const std::string cpu = Msg(R"({"RunningTime":51,"CpuUTime":51})");
    // Records 0 and 1 are of another process, record 2 is the one a frame can find.
    Feed({other, other, cpu});
    // Adds 98 records to the three already fed, 101 in total, which is one more than a history
    // holds.
    for (int i = 3; i < 101; i++) {
        Feed(other);
    }
    EXPECT_EQ(analyzer->GetHistoryCount(kPerfRecordLongMsg), 100u);
    // Record 0 is gone and record 1 is the oldest held: record 2 is still examined.
    Feed(Frame());
    // The pair raised here stays in the context for the rest of the test, so the next check
    // expects the same total of 2 and not 0.
    EXPECT_EQ(EventSummary().size(), 2u);
    // One more and record 2 becomes the oldest held.
    Feed(other);
    Feed(Frame());
    // Still the two events from before. Record 2 remains in the history but is now the oldest
    // held, and that one is not examined.
    EXPECT_EQ(EventSummary().size(), 2u);
    EXPECT_EQ(analyzer->GetHistoryCount(kPerfRecordLongMsg), 100u);
}

TEST_F(PerfLogAnalyzerTest, DumpPrintsTheLast512LinesNewestFirst)
{
    // Each record leaves exactly one line, and the number in the package name identifies it.
    for (int i = 0; i < 600; i++) {
        Feed(R"({"EventID":902049099,"PackageName":"p)" + std::to_string(i) + R"("})");
    }
    TempDir dir;
    std::string path = dir.Sub("dump");
    FILE *out = fopen(path.c_str(), "w+");
    ASSERT_NE(out, nullptr);
    // Dump() writes to the descriptor, so the FILE object serves only to open and close it. The
    // arguments must have no influence on what is printed.
    analyzer->Dump(fileno(out), {"ignored", "args"});
    fclose(out);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // 600 lines less the 512 that are kept means that the first 88 are gone, numbers 0 to 87. The
    // output therefore runs from 599 down to 88.
    ASSERT_EQ(lines.size(), 512u);
    const std::string head = Time() + " EventId: 902049099 The errorinfo is: PackageName:p";
    EXPECT_EQ(lines.front(), head + "599.");
    EXPECT_EQ(lines.back(), head + "88.");
    EXPECT_EQ(lines, analyzer->GetReportLines());
}

// Composite events raised so far, by their payload.
std::vector<Json::Value> Composites(const std::vector<sp<Event>> &events)
{
    std::vector<Json::Value> composites;
    for (const auto &event : events) {
        if (event->eventId == static_cast<uint32_t>(kPerfCompositeJank)) {
            Json::Value payload;
            JsonUtil::ConvertStrToJson(event->GetValue(EVENT_KEY_PARAM_LIST), payload);
            composites.push_back(payload);
        }
    }
    return composites;
}

// The event time is fixed at kNow, so this suits only tests that leave the clock alone.
Json::Value Composite(const char *type, const char *module, const char *subModule,
                      const char *packageName, int pid, const char *reason)
{
    Json::Value value(Json::objectValue);
    // Json::Value compares types before values, so the number has to be stored as a signed
    // integer, which is what a parsed payload holds.
    value["EventTime"] = static_cast<Json::Int64>(kNow);
    value["Type"] = type;
    value["Module"] = module;
    value["SubModule"] = subModule;
    value["PackageName"] = packageName;
    value["Pid"] = pid;
    value["Reason"] = reason;
    return value;
}

TEST_F(PerfLogAnalyzerTest, RepeatedCausesRaiseOneCompositeAboveTheirThreshold)
{
    const std::string longFrame = R"({"EventID":902001004,"PackageName":"com.app","PID":100})";
    struct Case {
        const char *name;
        std::vector<std::string> setup;  // after the fillers
        std::string repeated;            // each adds one occurrence to the key
        // One less than it takes. For the binder keys the sixth occurrence raises the composite,
        // for the others the 31st, so 5 or 30 repeats have to stay quiet.
        int quietRepeats;                // repeats that raise no composite
        std::string key;
        Json::Value composite;
    } cases[] = {
        {"system binder: the sixth occurrence",
         {Msg(), Binder(R"({"BinderTargetRunnable":51})")},
         Frame(),
         5,
         "system:binder",
         Composite("jank", "system", "null", "com.server", 100, "[902001202,6] ")},
        {"app binder: module app, sub-module binder",
         {Msg(), Binder(R"({"BinderTargetRunning":51,"BinderTargetUTime":51})")},
         Frame(),
         5,
         "app:binder com.server",
         Composite("jank", "app", "binder", "com.server", 100, "[902001200,6] ")},
        {"package: the 31st occurrence",
         {},
         longFrame,
         30,
         "com.app",
         Composite("jank", "app", "null", "com.app", 100, "[902001004,31] ")},
        {"system input: a system module of no package",
         {},
         R"({"EventID":902002001,"PID":9})",
         30,
         "system:input",
         Composite("jank", "system", "null", "normal", 9, "[902002001,31] ")},
        {"start-up: the record's package",
         {},
         R"({"EventID":902001302,"PackageName":"com.app","PID":4,"Broadcast":"BOOT"})",
         30,
         "BOOT:starts",
         Composite("start", "app", "null", "com.app", 4, "[902001302,31] ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Feed(kFillers);
        // In the binder cases this only fills the histories, because a message and a call raise
        // nothing by themselves. Each late frame fed afterwards finds the same message again and
        // adds one more occurrence to the server's key.
        Feed(c.setup);
        for (int i = 0; i < c.quietRepeats; i++) {
            Feed(c.repeated);
        }
        EXPECT_TRUE(Composites(Events()).empty());
        // Taking the first entry is enough because each key in these cases collects a single event
        // number.
        EXPECT_EQ(analyzer->GetAttributionCounts()[c.key].begin()->second, c.quietRepeats);
        // Started after the quiet repeats, so that the error line found below must come from the
        // last record.
        LogCapture capture;
        Feed(c.repeated);
        auto composites = Composites(Events());
        ASSERT_EQ(composites.size(), 1u);
        EXPECT_EQ(composites[0], c.composite);
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                     " Compositer Event {902005000, " + c.key + ", " +
                                         std::to_string(c.composite["Pid"].asInt()) + ", " +
                                         c.composite["Reason"].asString() + "}"));
        // The key starts again from nothing.
        EXPECT_EQ(analyzer->GetAttributionCounts().count(c.key), 0u);
        Feed(c.repeated);
        EXPECT_EQ(analyzer->GetAttributionCounts()[c.key].begin()->second, 1);
    }
}

TEST_F(PerfLogAnalyzerTest, CompositeReasonListsTheFiveLowestNumbers)
{
    // Four messages are examined behind a single frame here. The frame finds them by PID, so its
    // own PackageName can be "system" while theirs stays com.app.
    Feed(kFillers);
    // Seven different numbers under the key "system": a package named so, the compositor and
    // the system causes of four messages found behind one late frame.
    Feed({R"({"EventID":902001050,"PID":100})",
          R"({"EventID":902001004,"PackageName":"system","PID":100})",
          R"({"EventID":902001006,"PackageName":"system","PID":100})",
          Msg(R"({"RunnableTime":51})"), Msg(R"({"IOTime":51})"), Msg(R"({"SwapinTime":51})"),
          Msg(R"({"RunningTime":51,"CpuUTime":51})"), Frame(R"({"PackageName":"system"})")});
    // Three records analysed on their own (902001050, 902001004, 902001006), four message causes
    // (902001101, 902001102, 902001103, 902001001) and the late frame's 902001003 give eight
    // numbers, each seen once.
    EXPECT_EQ(analyzer->GetAttributionCounts()["system"].size(), 8u);
    // The threshold applies to the sum over a key's numbers. The eight occurrences above and these
    // 23 make 31, so the last record raises the composite although 902001004 by itself has been
    // seen only 24 times.
    for (int i = 0; i < 23; i++) {
        Feed(R"({"EventID":902001004,"PackageName":"system","PID":100})");
    }
    auto composites = Composites(Events());
    ASSERT_EQ(composites.size(), 1u);
    // The reason is sorted by number, not by frequency, and stops after five entries. The three
    // numbers from 902001101 to 902001103 are counted towards the threshold but do not appear.
    EXPECT_EQ(composites[0], Composite("jank", "system", "null", "normal", 100,
                                       "[902001001,1] [902001003,1] [902001004,24] [902001006,1] "
                                       "[902001050,1] "));
}

TEST_F(PerfLogAnalyzerTest, ACauseFirstSeen300SecondsAgoStartsAgain)
{
    const std::string input = R"({"EventID":902002001,"PID":9})";
    Feed(input);
    // One second below the limit: the entry is still alive and the second record is added to it.
    clock += 299;
    Feed(input);
    EXPECT_EQ(analyzer->GetAttributionCounts()["system:input"][902002001], 2);
    LogCapture capture;
    // Now 300 seconds after the first record but only one after the second. The age runs from the
    // first occurrence, so the later record has not prolonged the entry.
    clock += 1;
    Feed(input);  // dropped together with the key, not counted
    EXPECT_EQ(analyzer->GetAttributionCounts().count("system:input"), 0u);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN, " erased for overtime"));
    clock += 1;
    Feed(input);
    // The record after the dropped one opens a new entry, with its own start time and a count of
    // 1.
    EXPECT_EQ(analyzer->GetAttributionCounts()["system:input"][902002001], 1);
}

TEST_F(PerfLogAnalyzerTest, TheTableOfMoreThan50KeysLosesItsEarliestFirst)
{
    auto record = [](int i) {
        return R"({"EventID":902001004,"PackageName":"pkg)" + std::to_string(i) + R"(","PID":1})";
    };
    for (int i = 0; i < 51; i++) {
        // Each key gets a start time of its own, which makes "earliest" unambiguous. The clock
        // stays below kNow + 300 for the whole test, so no key disappears because of its age.
        clock = kNow + i;
        Feed(record(i));
    }
    // The table may stand at 51 keys for a while: it is not cut back before another record
    // arrives.
    EXPECT_EQ(analyzer->GetAttributionCounts().size(), 51u);
    clock = kNow + 51;
    Feed(record(51));
    auto counts = analyzer->GetAttributionCounts();
    // The 52nd key pushes out two and adds itself: 51 - 2 + 1 = 50. The losers are pkg0 and pkg1,
    // the two with the earliest start.
    EXPECT_EQ(counts.size(), 50u);
    EXPECT_EQ(counts.count("pkg0"), 0u);
    EXPECT_EQ(counts.count("pkg1"), 0u);
    EXPECT_EQ(counts.count("pkg2"), 1u);
    EXPECT_EQ(counts.count("pkg51"), 1u);
    // An existing key is still counted after a trim.
    for (int i = 52; i < 300; i++) {
        clock = kNow + i;
        Feed(record(i));
        // Checked after each record rather than once at the end, since a bound that is exceeded
        // only for a moment would go unnoticed otherwise.
        ASSERT_LE(analyzer->GetAttributionCounts().size(), 51u);
    }
    Feed(record(299));
    EXPECT_EQ(analyzer->GetAttributionCounts()["pkg299"][902001004], 2);
}

TEST_F(PerfLogAnalyzerTest, BadRecordsNeverCrashAndMemoryStaysWithinTheRings)
{
    // A thousand nested arrays put the depth handling of the JSON parser to the test.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    // Grouped from the outside in: text that is no JSON or no object, record numbers of the wrong
    // type or range, members of the wrong type, and times at the ends of the 64-bit range, where
    // adding plan time, latency and duration would overflow. No conclusions are expected of them;
    // the analyzer just has to survive and keep its histories in order.
    const std::vector<std::string> bad = {
        "",
        "not json",
        "{",
        "[1,2,3]",
        "5",
        "null",
        "\"text\"",
        "{}",
        deep,
        R"({"EventID":"1001"})",
        R"({"EventID":1e30})",
        R"({"EventID":-1})",
        R"({"EventID":4294968297})",  // 2^32 + 1001: no history takes it
        R"({"EventID":1001.9})",      // read as 1001, as jsoncpp truncates
        R"({"EventID":[1001]})",
        R"({"EventID":{"a":1001}})",
        R"({"EventID":1001,"PID":{"a":1},"MsgWallTime":[1,2],"PackageName":{"x":1}})",
        R"({"EventID":1001,"PID":100,"MsgWallTime":9223372036854775807,)"
        R"("PlanTimeER":9223372036854775807,"Latency":9223372036854775807,)"
        R"("RunningTime":9223372036854775807,"CpuUTime":9223372036854775807})",
        R"({"EventID":1001,"PID":100,"MsgWallTime":-9223372036854775808,)"
        R"("PlanTimeER":-9223372036854775808,"Latency":-9223372036854775808,)"
        R"("IOTime":-9223372036854775808})",
        R"({"EventID":1001,"PID":100,"MsgWallTime":18446744073709551615,"PlanTimeER":1e300})",
        R"({"EventID":1013,"PID":100,"DispatchTime":9223372036854775807,)"
        R"("Duration":9223372036854775807,"BinderTargetThreadFull":"yes"})",
        R"({"EventID":1014,"PID":100,"DispatchTime":-5,"Latency":9223372036854775807})",
        R"({"EventID":902001003,"PID":100,"PlanTimeER":9223372036854775807})",
        R"({"EventID":902001003,"PID":100,"PlanTimeER":-9223372036854775808})",
        R"({"EventID":902001003,"PID":"100","PlanTimeER":"1050"})",
        R"({"EventID":902001300,"PID":100,"DispatchTime":1,"MonitorTime":-9223372036854775808})",
        R"({"EventID":902002003,"PID":100,"DispatchTime":9223372036854775807})",
        R"({"EventID":902003001,"OomAdj":18446744073709551615,"PackageName":"a\u0000b"})",
        R"({"EventID":902049099,"x":[[[[[[[[[[{"y":[1.5e308,-1e-308]}]]]]]]]]]]})",
        R"({"EventID":902001004})",
    };
    Feed(kFillers);
    Feed(bad);
    // One message from the fillers and five from the list: the record numbered 1001.9, the one
    // whose members are objects and arrays, and the three with extreme times. The string "1001"
    // and 2^32 + 1001 must not be taken for messages.
    EXPECT_EQ(analyzer->GetHistoryCount(kPerfRecordLongMsg), 6u);

    // 10,000 records in a burst: every kind, times going back and forth, huge and negative.
    const int kinds[] = {1001,      1013,      1014,      902001002, 902001003, 902001004,
                         902001006, 902001050, 902001300, 902001302, 902001303, 902002001,
                         902002002, 902002003, 902003001, 902049099, 12345};
    // A fixed seed and a small xorshift generator give the same 10,000 records on each run, so a
    // failure can be repeated.
    uint64_t seed = 88172645463325252ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 10000; i++) {
        // Any kind of record gets the same set of members, including ones it has no use for.
        Json::Value record(Json::objectValue);
        record["EventID"] = kinds[next() % (sizeof(kinds) / sizeof(kinds[0]))];
        for (const char *key : {"PlanTimeER", "PlanTimeUP", "DispatchTime", "MsgWallTime",
                                "Latency", "Duration", "RunningTime", "CpuUTime", "IOTime",
                                "BinderTargetRunning", "BinderTargetUTime", "MonitorTime"}) {
            uint64_t r = next();
            // About one value in seven is a raw 64-bit number of either sign, and some of the rest
            // are negative down to -999. The others lie between 951 and 1199 and drift back by up
            // to 49, close enough together for messages, calls and waits to overlap and be
            // matched.
            record[key] = r % 7 == 0   ? static_cast<Json::Int64>(r)  // huge, either sign
                          : r % 5 == 0 ? Json::Value(-static_cast<Json::Int64>(r % 1000))
                                       : Json::Value(static_cast<Json::Int64>(
                                             1000 + static_cast<int64_t>(r % 200) - i % 50));
        }
        // Three possible values for process and server thread make matches frequent, including
        // lock waits whose PID equals the thread serving a call.
        record["PID"] = static_cast<int>(next() % 3);
        record["BinderTargetTid"] = static_cast<int>(next() % 3);
        // 80 names are more than the 50 keys at which the attribution table is trimmed, so the
        // burst keeps the trimming at work.
        record["PackageName"] = "pkg" + std::to_string(next() % 80);
        record["ProcessName"] = "proc" + std::to_string(next() % 80);
        record["Broadcast"] = "b" + std::to_string(next() % 80);
        // Moves the clock anywhere from 500 seconds before kNow to 499 after it. Time therefore
        // also runs backwards, and entries can be older than the 300 second limit or start in the
        // future.
        clock = kNow + static_cast<int64_t>(next() % 1000) - 500;
        Feed(JsonUtil::ConvertJsonToStr(record));
    }
    // With 17 kinds, each one comes up roughly 590 times, far more than a history of 100 holds.
    // The rings must be exactly full, neither short nor grown.
    EXPECT_EQ(analyzer->GetHistoryCount(kPerfRecordLongMsg), 100u);
    EXPECT_EQ(analyzer->GetHistoryCount(kPerfRecordBinderCall), 100u);
    EXPECT_EQ(analyzer->GetHistoryCount(kPerfRecordLockWait), 100u);
    EXPECT_EQ(analyzer->GetReportLines().size(), 512u);
    EXPECT_LE(analyzer->GetAttributionCounts().size(), 51u);
    for (const auto &line : analyzer->GetReportLines()) {
        // Strictly below the constant, which agrees with the 1023 bytes at which an oversized line
        // is cut.
        EXPECT_LT(line.size(), kPerfReportLineSize);
    }

    // The analyzer still concludes as before.
    Reset();
    Feed(kFillers);
    Feed({Msg(R"({"RunningTime":51,"CpuUTime":51})"), Frame()});
    EXPECT_EQ(EventSummary(), (std::vector<std::string>{"902001001 wrapped", "902001003 wrapped"}));
}

TEST_F(PerfLogAnalyzerTest, DumpWhileRecordsAreAnalysed)
{
    // Atomic because the main thread sets it while the dumper polls it.
    std::atomic<bool> done{false};
    // Reads the report lines without pause while the main thread adds to them. A missing lock
    // inside the analyzer shows up here as a crash or, more reliably, under a thread sanitizer.
    std::thread dumper([&] {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        while (!done.load()) {
            // The output goes to /dev/null because its content changes from moment to moment. What
            // counts is that both sides can run at once.
            analyzer->Dump(fd, {});
        }
        close(fd);
    });
    Feed(kFillers);
    for (int i = 0; i < 3000; i++) {
        Feed(R"({"EventID":902049099,"PackageName":"com.app","PID":100})");
        // Messages alternate between one that the late frame can match, with block I/O as its
        // cause, and one of another process.
        Feed(Msg(i % 2 == 0 ? R"({"IOTime":51})" : R"({"PID":5})"));
        // A late frame now and then makes the analyzer walk its histories and write several lines
        // in one go while a dump may be running. It comes on even rounds, right after a matching
        // message.
        if (i % 100 == 0) {
            Feed(Frame());
        }
    }
    done.store(true);
    // Has to come before the thread object goes out of scope, since destroying a thread that can
    // still be joined terminates the program. The flag is set first, as the loop would not end
    // otherwise.
    dumper.join();
    // The first record of each round leaves a line, so the 3000 rounds fill the 512 places many
    // times over. The ring must be exactly full in spite of the concurrent readers.
    EXPECT_EQ(analyzer->GetReportLines().size(), 512u);
}

}  // namespace
