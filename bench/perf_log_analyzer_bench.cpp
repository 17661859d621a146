// Records analysed per second by the performance analyzer with full histories (100 long
// messages, 100 binder calls, 100 lock waits), next to jsoncpp reading the same record text
// alone, the floor of every record; and the analyzer's peak memory over a long mixed run.
// Events go nowhere (no platform), but each one is still built as it would be sent.
// Run: build-bench/bench/perf_log_analyzer_bench 2>/dev/null  (see docs/performance.md)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/event.h"
#include "plugins/perf_log_analyzer.h"
#include "utils/json_util.h"

namespace {

using android::sp;
using android::Vantrix::Event;
using android::Vantrix::EVENT_ID_LOGTURBO;
using android::Vantrix::EVENT_KEY_SAVE_PARAM_LIST;
using android::Vantrix::JsonUtil;
using android::Vantrix::PerfLogAnalyzer;

// A long message of `pid` planned at `plan` that ran 100 ms: no cause of its own.
std::string LongMsg(int pid, int64_t plan)
{
    return R"({"EventID":1001,"PackageName":"com.example.app","PID":)" + std::to_string(pid) +
           R"(,"MsgWallTime":100,"RunningTime":10,"RunnableTime":10,"CpuUTime":10,)"
           R"("CpuSTime":10,"IOTime":10,"SwapinTime":10,"ReclaimTime":10,"MsgPlanTime":)" +
           std::to_string(plan) +
           R"(,"Latency":20,"MsgSeq":7,"TargetName":"android.os.Handler","Callback":"Task",)"
           R"("MsgWhat":3,"PlanTimeER":)" +
           std::to_string(plan) + R"(,"PlanTimeUP":)" + std::to_string(plan) + "}";
}

std::string BinderCall(int pid, int64_t dispatch)
{
    return R"({"EventID":1013,"DispatchTime":)" + std::to_string(dispatch) +
           R"(,"Duration":60,"PID":)" + std::to_string(pid) +
           R"(,"PackageName":"com.example.server","BinderInterface":"IExample","BinderCode":5,)"
           R"("BinderTargetPid":200,"BinderTargetTid":201,"BinderTargetThreadFull":0,)"
           R"("BinderTargetRunning":10,"BinderTargetRunnable":10,"BinderTargetBlkio":10,)"
           R"("BinderTargetSwapin":10,"BinderTargetUTime":10,"BinderTargetSTime":10,)"
           R"("BinderTargetFreepages":10})";
}

std::string LockWait(int pid, int64_t dispatch)
{
    return R"({"EventID":1014,"DispatchTime":)" + std::to_string(dispatch) +
           R"(,"Latency":10,"PID":)" + std::to_string(pid) +
           R"(,"ProcessName":"com.example.app","ThreadName":"main","FileName":"Store.java",)"
           R"("LineNumber":88,"FunctionName":"load","HoldLockFileName":"Sync.java",)"
           R"("HoldLockLine":41,"HoldLockFunction":"flush"})";
}

std::string LateFrame(int pid, int64_t plan)
{
    return R"({"EventID":902001003,"PackageName":"com.example.app","PID":)" + std::to_string(pid) +
           R"(,"PlanTimeER":)" + std::to_string(plan) + "}";
}

sp<Event> RecordEvent(const std::string &text)
{
    sp<Event> event(new Event("EventLogturboSource"));
    event->eventId = EVENT_ID_LOGTURBO;
    event->SetValue(EVENT_KEY_SAVE_PARAM_LIST, text);
    return event;
}

void Feed(PerfLogAnalyzer &analyzer, const std::string &text)
{
    sp<Event> event = RecordEvent(text);
    analyzer.OnEvent(event);
}

// An analyzer whose three histories are full. Messages of pid 100 all lie in the window of a
// frame planned at 1050; binder calls and lock waits of pid 100 lie inside the messages but
// explain nothing (no time of theirs dominates), so every walk goes to the end.
sp<PerfLogAnalyzer> FullAnalyzer(int messagePid)
{
    sp<PerfLogAnalyzer> analyzer(new PerfLogAnalyzer());
    for (int i = 0; i < 100; i++) {
        Feed(*analyzer, LongMsg(messagePid, 1000));
        Feed(*analyzer, BinderCall(100, 1020 + i % 40));
        Feed(*analyzer, LockWait(100, 1030 + i % 40));
    }
    return analyzer;
}

// Analyses the same record over and over; one item per record.
void Analyse(benchmark::State &state, PerfLogAnalyzer &analyzer, const std::string &text)
{
    sp<Event> event = RecordEvent(text);
    for (auto _ : state) {
        analyzer.OnEvent(event);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same text through jsoncpp alone: the floor of every record.
void BM_PeerJsonReadOnly(benchmark::State &state)
{
    const std::string text = LongMsg(100, 1000);
    for (auto _ : state) {
        Json::Value value;
        benchmark::DoNotOptimize(JsonUtil::ConvertStrToJson(text, value));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerJsonReadOnly);

// The most frequent record: a long message stored in its full history.
void BM_LongMessageIntoFullHistory(benchmark::State &state)
{
    sp<PerfLogAnalyzer> analyzer = FullAnalyzer(100);
    Analyse(state, *analyzer, LongMsg(100, 1000));
}
BENCHMARK(BM_LongMessageIntoFullHistory);

// A late frame that no held message explains: one walk of the message history.
void BM_LateFrameNoMessageMatches(benchmark::State &state)
{
    sp<PerfLogAnalyzer> analyzer = FullAnalyzer(300);
    Analyse(state, *analyzer, LateFrame(100, 1050));
}
BENCHMARK(BM_LateFrameNoMessageMatches);

// A late frame behind one message, classified through the lock and binder histories: the
// frame's event, line and attribution, and the binder call's lines.
void BM_LateFrameOneMessage(benchmark::State &state)
{
    sp<PerfLogAnalyzer> analyzer = FullAnalyzer(300);
    Feed(*analyzer, LongMsg(100, 1000));
    Analyse(state, *analyzer, LateFrame(100, 1050));
}
BENCHMARK(BM_LateFrameOneMessage);

// The worst case: all 99 examined messages lie behind the frame; for each the lock history is
// walked to the end, the newest binder call matches and the server's lock waits are walked.
void BM_LateFrameAllMessages(benchmark::State &state)
{
    sp<PerfLogAnalyzer> analyzer = FullAnalyzer(100);
    Analyse(state, *analyzer, LateFrame(100, 1050));
}
BENCHMARK(BM_LateFrameAllMessages)->Unit(benchmark::kMicrosecond);

// A record analysed on its own: event, generic line, attribution.
void BM_LongDoFrame(benchmark::State &state)
{
    sp<PerfLogAnalyzer> analyzer = FullAnalyzer(100);
    Analyse(state, *analyzer,
            R"({"EventID":902001004,"PackageName":"com.example.app","PID":100,"PlanTimeER":4000,)"
            R"("Latency":48,"MonitorTime":48})");
}
BENCHMARK(BM_LongDoFrame);

// Peak resident memory over 200,000 mixed records with 1,000 package names (the attribution
// table trims itself) after a first 10,000: the growth is what the rings and table hold.
void BM_PeakMemoryOfAMixedRun(benchmark::State &state)
{
    for (auto _ : state) {
        sp<PerfLogAnalyzer> analyzer(new PerfLogAnalyzer());
        auto record = [](int i) {
            std::string pkg = "com.example.app" + std::to_string(i % 1000);
            switch (i % 5) {
                case 0:
                    return LongMsg(i % 7, 1000 + i % 300);
                case 1:
                    return BinderCall(i % 7, 1020 + i % 300);
                case 2:
                    return LockWait(i % 7, 1030 + i % 300);
                case 3:
                    return R"({"EventID":902001004,"PackageName":")" + pkg + R"(","PID":1})";
                default:
                    return R"({"EventID":902049099,"PackageName":")" + pkg + R"(","MethodName":")" +
                           std::string(300, 'm') + R"("})";
            }
        };
        for (int i = 0; i < 10000; i++) {
            Feed(*analyzer, record(i));
        }
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        for (int i = 10000; i < 210000; i++) {
            Feed(*analyzer, record(i));
        }
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        state.counters["maxrss_kb"] = static_cast<double>(after.ru_maxrss);
        state.counters["maxrss_growth_kb"] =
            static_cast<double>(after.ru_maxrss - before.ru_maxrss);
    }
}
BENCHMARK(BM_PeakMemoryOfAMixedRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
