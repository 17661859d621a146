/*
 * Runs the plugin building blocks inside the test process, with no daemon: each test builds real
 * objects, drives them through their public calls and reads back what they kept or passed on.
 * Recording plugins write their names into the VisitLog they are given, which is how the pipeline
 * test learns who saw an event. PlatCtxGbl and PluginFactory are process-wide, so what one test
 * leaves in them is still there for the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "core/event_listener.h"
#include "core/event_source.h"
#include "core/plat_ctx_gbl.h"
#include "core/plugin.h"
#include "core/plugin_factory.h"
#include "fixtures/fake_context.h"
#include "fixtures/test_plugins.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::FakeContext;
using vantrix_test::RecordingListener;
using vantrix_test::RecordingPlugin;
using vantrix_test::VisitLog;

TEST(PluginTest, AccessorsAndOnceOnlyContext)
{
    VisitLog log;
    sp<Plugin> plugin(new RecordingPlugin("P", log));
    FakeContext first;
    FakeContext second;
    plugin->SetPluginContext(&first);
    // The first context stays: the second call leaves the stored pointer as it was.
    plugin->SetPluginContext(&second);
    EXPECT_EQ(plugin->GetPluginContext(), &first);

    sp<EventLoop> loop(new EventLoop("p_loop"));
    plugin->SetLooper(loop);
    // A null looper after a real one does not clear it.
    plugin->SetLooper(nullptr);
    EXPECT_EQ(plugin->GetLooper(), loop);

    plugin->SetVersion("P-1.0");
    EXPECT_EQ(plugin->GetVersion(), "P-1.0");
    EXPECT_EQ(plugin->GetName(), "P");
}

TEST(PluginTest, DestroyingAPluginStopsItsLoop)
{
    VisitLog log;
    sp<EventLoop> loop(new EventLoop("owned"));
    loop->StartLoop();
    {
        // The plugin's last reference goes at the end of this block, and its destructor stops the
        // loop. The outer reference keeps the loop object itself alive, so that a task can still
        // be offered to it.
        sp<Plugin> plugin(new RecordingPlugin("P", log));
        plugin->SetLooper(loop);
    }
    // The stopped loop keeps its finished thread: starting again is refused, and queued
    // work no longer runs.
    std::atomic<bool> ran{false};
    loop->AddTask([&] { ran = true; }, 0, false);
    // Gives a loop that was still running time to execute the task; without the wait the check
    // could pass merely by being early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
}

TEST(EventListenerTest, OverlappingRangesAreOneElement)
{
    VisitLog log;
    sp<RecordingListener> listener(new RecordingListener("L", log));
    listener->AddListenerInfo(1, EventRange(104, 104));
    // Overlapping ranges compare as equal, so the set drops the newcomer whole and does not merge
    // it: 104-104 stays, and 100-110 adds nothing.
    listener->AddListenerInfo(1, EventRange(100, 110));
    std::set<EventRange> ranges;
    ASSERT_TRUE(listener->GetListenerInfo(1, ranges));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges.begin()->begin, 104u);
    // 105-110 starts just above 104 and overlaps nothing held, so it becomes a second element.
    listener->AddListenerInfo(1, EventRange(105, 110));
    ASSERT_TRUE(listener->GetListenerInfo(1, ranges));
    EXPECT_EQ(ranges.size(), 2u);

    // An inverted range is refused: in the set it would compare below and above itself.
    LogCapture capture;
    listener->AddListenerInfo(1, EventRange(300, 200));
    ASSERT_TRUE(listener->GetListenerInfo(1, ranges));
    EXPECT_EQ(ranges.size(), 2u);
    EXPECT_TRUE(capture.Contains("AddListenerInfo range 300-200 of type 1 is inverted, ignored"));

    // A type with no ranges gives false and leaves the caller's set alone, so 7-7 is still in it.
    std::set<EventRange> untouched{EventRange(7, 7)};
    EXPECT_FALSE(listener->GetListenerInfo(2, untouched));
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(PlatCtxGblTest, PropertiesGoThroughTheContext)
{
    FakeContext context;
    context.Set("k", "from-context");
    PlatCtxGbl::NewInstance(&context);
    // NewInstance does not displace an instance that already exists, so the replacement call is
    // what gives a known state in any test order.
    PlatCtxGbl::ReplaceContextForTesting(nullptr);
    EXPECT_EQ(PlatCtxGbl::GetInstance().GetSysProperity("k", "d"), "");
    PlatCtxGbl::GetInstance().SetSysProperity("k", "v", true);  // nothing without a context
    EXPECT_EQ(context.Stored("k"), "from-context");
    PlatCtxGbl::ReplaceContextForTesting(&context);
    EXPECT_EQ(PlatCtxGbl::GetInstance().GetSysProperity("k", "d"), "from-context");
    PlatCtxGbl::GetInstance().SetSysProperity("k", "v", true);
    EXPECT_EQ(context.Stored("k"), "v");
    // A later NewInstance changes nothing.
    FakeContext other;
    PlatCtxGbl::NewInstance(&other);
    EXPECT_EQ(PlatCtxGbl::GetInstance().GetContext(), &context);
    // The context is a local of this test; the global must not keep a pointer to it after the
    // return.
    PlatCtxGbl::ReplaceContextForTesting(nullptr);
}

class FactoryProbe : public Plugin {};
// Registers during static initialisation, under the class name as written here, which is the key
// looked up below.
VANTRIX_REGISTER_PLUGIN(FactoryProbe);

TEST(PluginFactoryTest, StaticRegistrationIsThereBeforeMain)
{
    auto constructor = PluginFactory::GetInstance().GetConstructor("FactoryProbe");
    ASSERT_TRUE(constructor);
    sp<Plugin> made = constructor();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<FactoryProbe *>(made.get()), nullptr);
    EXPECT_FALSE(PluginFactory::GetInstance().GetConstructor("NoSuchPlugin"));
}

class ProbeSource : public EventSource {};

TEST(EventSourceTest, PublishesToTheFirstAcceptingPipelineOnly)
{
    VisitLog log;
    sp<ProbeSource> source(new ProbeSource());
    source->SetName("Source");
    sp<Pipeline> refusing(
        new Pipeline("refusing", {new RecordingPlugin("R", log, RET_CONTINUE, false)}));
    sp<Pipeline> first(new Pipeline("first", {new RecordingPlugin("A", log)}));
    sp<Pipeline> second(new Pipeline("second", {new RecordingPlugin("B", log)}));
    // A null pipeline must not stop the search from reaching the ones added after it.
    source->AddPipeline("missing", nullptr);
    source->AddPipeline("refusing", refusing);
    source->AddPipeline("first", first);
    source->AddPipeline("second", second);

    sp<Event> event(new Event("test"));
    event->eventId = 901001001;
    EXPECT_TRUE(source->PublishPipelineEvent(event));
    // Pipelines are asked in the order they were added: the first one refuses, A takes the event,
    // and B never sees it.
    EXPECT_EQ(log.Names(), std::vector<std::string>{"A"});
    EXPECT_FALSE(source->PublishPipelineEvent(nullptr));

    sp<ProbeSource> lonely(new ProbeSource());
    lonely->AddPipeline("refusing", refusing);
    EXPECT_FALSE(lonely->PublishPipelineEvent(event));
}

}  // namespace
