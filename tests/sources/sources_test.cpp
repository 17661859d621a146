#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>
#include <vector>

#include "os/log.h"
#include "os/log_capture.h"
#include "sources/event_logturbo_source.h"
#include "sources/event_radiator.h"
#include "util/temp_dir.h"
#include "util/test_plugins.h"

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

TEST(EventRadiatorTest, ARecordWaitsWhileThePluginsHoldTheLimitOfEventsAndIsNotLost)
{
    sp<EventRadiator> radiator(new EventRadiator());
    sp<HoldingPlugin> sink(new HoldingPlugin());
    radiator->AddPipeline("p", new Pipeline("p", {sink}));
    for (size_t i = 0; i < kRadiatorMaxEventsInFlight; i++) {
        radiator->ParseEvent("EventId 901001001 -t 5 -paraList {}");
    }
    ASSERT_EQ(sink->Count(), kRadiatorMaxEventsInFlight);
    auto next = std::async(std::launch::async,
                           [&] { radiator->ParseEvent("EventId 901001002 -t 6 -paraList {}"); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(sink->Count(), kRadiatorMaxEventsInFlight);
    // Reading goes on once half of the events are gone.
    sink->LetGo(1);
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    sink->LetGo(kRadiatorMaxEventsInFlight / 2 - 1);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(sink->Count(), kRadiatorMaxEventsInFlight / 2 + 1);
    EXPECT_EQ(sink->held.back()->eventId, 901001002u);
    for (size_t i = sink->Count(); i < kRadiatorMaxEventsInFlight; i++) {
        radiator->ParseEvent("EventId 901001001 -t 5 -paraList {}");
    }

    // Unloading ends a wait; the record then read is not published.
    auto last = std::async(std::launch::async,
                           [&] { radiator->ParseEvent("EventId 901001003 -t 7 -paraList {}"); });
    EXPECT_EQ(last.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    radiator->OnUnload();
    ASSERT_EQ(last.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sink->Count(), kRadiatorMaxEventsInFlight);
    EXPECT_EQ(sink->held.back()->eventId, 901001001u);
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
