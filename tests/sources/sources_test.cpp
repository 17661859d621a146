#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures/fake_context.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_plugins.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "plugins/perf_log_analyzer.h"
#include "sources/event_logturbo_source.h"
#include "sources/event_radiator.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::RecordingPlugin;
using vantrix_test::ScopedRoot;
using vantrix_test::VisitLog;

// Captures the last event a pipeline delivered.
class LastEvent : public Plugin {
  public:
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = event;
        return RET_CONTINUE;
    }
    sp<Event> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    std::mutex mutex;
    sp<Event> last;
};

TEST(EventRadiatorTest, ParameterTextStartsAfterTheMarkerEvenWhenItsWordOccursEarlier)
{
    sp<EventRadiator> radiator(new EventRadiator());
    sp<LastEvent> sink(new LastEvent());
    radiator->AddPipeline("p", new Pipeline("p", {sink}));
    struct Case {
        const char *record;
        const char *want;
    } cases[] = {
        {"EventId 901001001 -t 5 -paraList 9 and more", "9 and more"},
        {"EventId 901001001 -t 5 -paraList {\"a\": 1}\n", "{\"a\": 1}\n"},
        {"EventId 901001001 -t 5 -paraList    {}", "{}"},
    };
    for (const auto &c : cases) {
        radiator->ParseEvent(c.record);
        ASSERT_NE(sink->Get(), nullptr);
        EXPECT_EQ(sink->Get()->GetValue(EVENT_KEY_PARAM_LIST), c.want) << c.record;
    }
}

// Keeps every event it is given until told to let them go.
class HoldingPlugin : public Plugin {
  public:
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(event);
        return RET_CONTINUE;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    void LetGo(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::mutex mutex;
    std::vector<sp<Event>> held;
};

// Feeds record n to a source through `parse`; `mark` tells which record an event came from.
// At the limit the next record waits until the plugins let an event go, and is then
// published; unloading ends a wait, and the record then read is not published.
void ExpectRecordsWaitAtTheLimit(EventSource &source, size_t limit,
                                 const std::function<void(int)> &parse,
                                 const std::function<int(const sp<Event> &)> &mark)
{
    sp<HoldingPlugin> sink(new HoldingPlugin());
    source.AddPipeline("p", new Pipeline("p", {sink}));
    for (size_t i = 0; i < limit; i++) {
        parse(0);
    }
    ASSERT_EQ(sink->Count(), limit);
    auto next = std::async(std::launch::async, [&] { parse(1); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(sink->Count(), limit);
    // Reading goes on once half of the events are gone.
    sink->LetGo(1);
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    sink->LetGo(limit / 2 - 1);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(sink->Count(), limit / 2 + 1);
    EXPECT_EQ(mark(sink->held.back()), 1);
    for (size_t i = sink->Count(); i < limit; i++) {
        parse(0);
    }

    auto last = std::async(std::launch::async, [&] { parse(2); });
    EXPECT_EQ(last.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    source.OnUnload();
    ASSERT_EQ(last.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sink->Count(), limit);
    EXPECT_EQ(mark(sink->held.back()), 0);
}

TEST(EventRadiatorTest, ARecordWaitsWhileThePluginsHoldTheLimitOfEventsAndIsNotLost)
{
    sp<EventRadiator> radiator(new EventRadiator());
    ExpectRecordsWaitAtTheLimit(
        *radiator, kRadiatorMaxEventsInFlight,
        [&](int n) {
            radiator->ParseEvent(
                ("EventId " + std::to_string(901001001 + n) + " -t 5 -paraList {}").c_str());
        },
        [](const sp<Event> &event) { return static_cast<int>(event->eventId - 901001001); });
}

TEST(EventLogturboSourceTest, ARecordWaitsWhileThePluginsHoldTheLimitOfEventsAndIsNotLost)
{
    sp<EventLogturboSource> source(new EventLogturboSource());
    ExpectRecordsWaitAtTheLimit(
        *source, kLogturboMaxEventsInFlight,
        [&](int n) { source->ParseEvent("{\"EventID\":1001,\"n\":" + std::to_string(n) + "}"); },
        [](const sp<Event> &event) {
            std::string text = event->GetValue(EVENT_KEY_SAVE_PARAM_LIST);
            return text[text.size() - 2] - '0';
        });
}

// A fault road that takes no report until told to: it holds every event inserted into it.
class HeldRoad : public vantrix_test::FakeContext {
  public:
    void InsertEventToPipeline(const std::string &, sp<Event> event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(event);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
    }

  private:
    std::mutex mutex;
    std::vector<sp<Event>> held;
};

// The records of the exception-log node end in the analyzer, which raises its conclusions as
// new events into "dftFaultEvent". While that road holds them (a slow disk, a flood), the
// node must be left to hold the records, as it is when the analyzer itself is slow: a flood
// of records must not turn into ever more reports waiting in memory.
TEST(EventLogturboSourceTest, ReportsOfItsRecordsWaitingOnTheFaultRoadStopTheReading)
{
    HeldRoad road;
    sp<PerfLogAnalyzer> analyzer(new PerfLogAnalyzer());
    analyzer->SetPluginContext(&road);
    analyzer->OnLoad();
    sp<EventLogturboSource> source(new EventLogturboSource());
    source->AddPipeline("perfPipeline", new Pipeline("perfPipeline", {analyzer}));

    // Each record is a long frame of a package of its own: it raises one report and no
    // summary, and is then done with.
    const size_t records = 8 * kLogturboMaxEventsInFlight;
    auto feeding = std::async(std::launch::async, [&] {
        for (size_t i = 0; i < records; i++) {
            source->ParseEvent(R"({"EventID":902001004,"PID":1,"PackageName":"p)" +
                               std::to_string(i) + "\"}");
        }
    });
    feeding.wait_for(std::chrono::seconds(2));
    size_t waiting = road.Count();
    source->OnUnload();  // ends a wait for room, if any
    road.LetGo();
    feeding.wait();
    EXPECT_GT(waiting, 0u);
    // Records in the analyzer's hands and their reports on the road.
    EXPECT_LE(waiting, 2 * kLogturboMaxEventsInFlight)
        << waiting << " reports of " << records << " records wait on the fault road";
}

TEST(EventRadiatorTest, UnloadEndsAWaitThatNoRecordEnds)
{
    ScopedRoot root;
    root.dir().MakeDir("dev");
    ASSERT_EQ(mkfifo((root.path() + "/dev/zuev").c_str(), 0666), 0);
    sp<EventRadiator> radiator(new EventRadiator());
    auto done = std::async(std::launch::async, [&] { radiator->StartEventSource(); });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    radiator->OnUnload();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(EventLogturboSourceTest, UnloadEndsTheLoopAndAMissingNodeFails)
{
    ScopedRoot root;
    {
        LogCapture capture;
        sp<EventLogturboSource> source(new EventLogturboSource());
        EXPECT_EQ(source->StartSource(), -1);
        EXPECT_TRUE(capture.Contains(
            android::ANDROID_LOG_ERROR,
            "openExceptionLogFd No kernel exception log monitor support (errno=2)"));
    }
    root.dir().MakeDir("dev");
    ASSERT_EQ(mkfifo((root.path() + "/dev/zu_exception_log").c_str(), 0666), 0);
    sp<EventLogturboSource> source(new EventLogturboSource());
    source->OnLoad();
    EXPECT_EQ(source->GetName(), "EventLogturboSource");
    EXPECT_EQ(source->GetVersion(), "EventLogturboSource-1.0");
    auto done = std::async(std::launch::async, [&] { return source->StartSource(); });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    source->OnUnload();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
}

}  // namespace
