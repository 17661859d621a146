#include <gtest/gtest.h>

#include <functional>

#include "core/event_dispatcher.h"
#include "core/pipeline.h"
#include "fixtures/loop_gate.h"
#include "fixtures/test_plugins.h"
#include "os/log.h"
#include "os/log_capture.h"

namespace {

using android::LogCapture;
using android::sp;
using namespace android::Vantrix;
using vantrix_test::RecordingListener;
using vantrix_test::RecordingPlugin;
using vantrix_test::Visit;
using vantrix_test::VisitLog;

sp<Event> MakeEvent(uint32_t id, uint32_t type = EVENT_TYPE_NONE)
{
    sp<Event> event(new Event("test"));
    event->eventId = id;
    event->type = type;
    return event;
}

class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        loopA = new EventLoop("loop_a");
        loopB = new EventLoop("loop_b");
        loopA->StartLoop();
        loopB->StartLoop();
    }
    void TearDown() override
    {
        loopA->StopLoop();
        loopB->StopLoop();
    }
    sp<RecordingPlugin> Make(const std::string &name, const sp<EventLoop> &loop,
                             EVENT_RET result = RET_CONTINUE)
    {
        sp<RecordingPlugin> plugin(new RecordingPlugin(name, log, result));
        plugin->SetLooper(loop);
        return plugin;
    }
    VisitLog log;
    sp<EventLoop> loopA;
    sp<EventLoop> loopB;
};

TEST_F(PipelineTest, CrossesThreadsOnlyWhereTheLoopChanges)
{
    // The first plugin blocks its loop until released: the second then runs right after it
    // on the same pass (no queue hop), so nothing queued later on loop_a can come between.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    sp<Pipeline> pipeline(new Pipeline(
        "p", {Make("A1", loopA), Make("A2", loopA), Make("B1", loopB), Make("N1", nullptr)}));
    loopA->AddTask([opened] { opened.wait(); }, 0, false);
    pipeline->ProcessPipeline(MakeEvent(1), 0);
    loopA->AddTask([this] { log.Add({"marker", 0, vantrix_test::ThreadName()}); }, 0, false);
    gate.set_value();
    ASSERT_TRUE(log.WaitFor(5));
    auto visits = log.Visits();
    std::vector<std::string> names;
    for (const auto &v : visits) {
        names.push_back(v.plugin);
    }
    // A1 and A2 back to back on loop_a before the marker; B1 on loop_b; N1 (no loop) on
    // the thread that ran B1.
    ASSERT_EQ(names[0], "A1");
    EXPECT_EQ(names[1], "A2");
    for (const auto &v : visits) {
        if (v.plugin == "A1" || v.plugin == "A2" || v.plugin == "marker") {
            EXPECT_EQ(v.thread, "loop_a");
        } else {
            EXPECT_EQ(v.thread, "loop_b") << v.plugin;
        }
    }
}

// Runs a callback with the event's number, then carries on.
class CallbackPlugin : public Plugin {
  public:
    CallbackPlugin(const std::string &name, std::function<void(uint32_t)> callback)
        : callback(std::move(callback))
    {
        SetName(name);
    }
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        callback(event->eventId);
        return RET_CONTINUE;
    }

  private:
    std::function<void(uint32_t)> callback;
};

// A loop that passes events on wakes the next loop once for a run of steps, but never holds
// what it passed for long: not behind a long run of steps, not behind a plain task, not
// while it waits for a third loop. Each case waits on the first loop until the second has
// seen event 1; a wake that is held back makes that wait run out.
TEST(PipelineStepTest, PassedEventsReachTheNextLoopWhileThePasserStaysBusy)
{
    constexpr auto kLimit = std::chrono::seconds(5);
    for (const std::string which : {"run of steps", "plain task", "synchronous post"}) {
        // Fresh loops for each case: a plugin stops its loop when it goes.
        sp<EventLoop> loopA(new EventLoop("step_a"));
        sp<EventLoop> loopB(new EventLoop("step_b"));
        sp<EventLoop> loopC(new EventLoop("step_c"));
        for (const auto &loop : {loopA, loopB, loopC}) {
            loop->StartLoop();
        }
        VisitLog seen;
        bool waited = false;
        auto waitOnA = [&] { waited = seen.WaitFor(1, kLimit); };
        sp<Plugin> waiter(new CallbackPlugin("wait", [&](uint32_t) { waitOnA(); }));
        waiter->SetLooper(loopC);
        sp<Plugin> first(new CallbackPlugin("A1", [&](uint32_t id) {
            if (which == "run of steps" && id == 30) {
                waitOnA();
            } else if (which == "synchronous post" && id == 2) {
                loopC->AddEventWaitResult(waiter, MakeEvent(0));
            }
        }));
        first->SetLooper(loopA);
        sp<Plugin> second(new RecordingPlugin("B1", seen));
        second->SetLooper(loopB);
        sp<Pipeline> pipeline(new Pipeline("p", {first, second}));

        vantrix_test::LoopGate gate(loopA);
        size_t events = which == "run of steps" ? 40 : 2;
        for (uint32_t id = 1; id <= events; id++) {
            pipeline->ProcessPipeline(MakeEvent(id), 0);
        }
        if (which == "plain task") {
            loopA->AddTask(waitOnA, 0, false);
        }
        gate.Release();
        ASSERT_TRUE(seen.WaitFor(events)) << which;
        vantrix_test::Drain(loopA);
        EXPECT_TRUE(waited) << which;
    }
}

TEST_F(PipelineTest, ResultRulesAndListeners)
{
    struct Case {
        const char *name;
        EVENT_RET middle;
        EVENT_RET last;
        std::vector<std::string> want;
    } cases[] = {
        {"all continue", RET_CONTINUE, RET_CONTINUE, {"first", "middle", "last", "listener"}},
        {"middle stops", RET_STOP, RET_CONTINUE, {"first", "middle"}},
        {"middle fails", RET_FAIL, RET_CONTINUE, {"first", "middle"}},
        {"last stops", RET_CONTINUE, RET_STOP, {"first", "middle", "last", "listener"}},
        {"last fails", RET_CONTINUE, RET_FAIL, {"first", "middle", "last"}},
    };
    for (const auto &c : cases) {
        VisitLog local;
        sp<Plugin> first(new RecordingPlugin("first", local));
        sp<Plugin> middle(new RecordingPlugin("middle", local, c.middle));
        sp<Plugin> last(new RecordingPlugin("last", local, c.last));
        sp<Pipeline> pipeline(new Pipeline("p", {first, middle, last}));
        sp<Plugin> listener(new RecordingPlugin("listener", local));
        pipeline->RegisterPluginListener(listener);
        pipeline->RegisterPluginListener(listener);  // once only
        pipeline->ProcessPipeline(MakeEvent(2), 0);
        EXPECT_EQ(local.Names(), c.want) << c.name;
    }
}

// Takes over every step it runs and keeps it for the test.
class HoldingPlugin : public Plugin {
  public:
    HoldingPlugin(const std::string &name, VisitLog &log) : log(log) { SetName(name); }
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        PipelineStep step = PipelineStep::Hold(this);
        {
            std::lock_guard<std::mutex> lock(mutex);
            held.emplace_back(event, std::move(step));
        }
        log.Add({GetName(), event->eventId, vantrix_test::ThreadName()});
        return RET_CONTINUE;
    }
    std::vector<std::pair<sp<Event>, PipelineStep>> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(held);
    }

  private:
    VisitLog &log;
    std::mutex mutex;
    std::vector<std::pair<sp<Event>, PipelineStep>> held;
};

uint64_t PipelineStat(const std::string &pipeline, const std::string &counter)
{
    return EventStats::GetInstance().Get(EventStats::Kind::PIPELINE, pipeline, counter);
}

TEST_F(PipelineTest, AHeldStepMovesOnOnlyWhenItsPluginResumesIt)
{
    sp<HoldingPlugin> holder(new HoldingPlugin("holder", log));
    holder->SetLooper(loopA);
    sp<Pipeline> pipeline(new Pipeline("held", {holder, Make("after", loopB)}));
    pipeline->RegisterPluginListener(Make("listener", nullptr));
    for (uint32_t id = 1; id <= 4; id++) {
        pipeline->ProcessPipeline(MakeEvent(id), 0);
    }
    ASSERT_TRUE(log.WaitFor(4));
    vantrix_test::Drain(loopA);
    vantrix_test::Drain(loopB);
    EXPECT_EQ(log.Names(), std::vector<std::string>(4, "holder"));
    auto held = holder->Take();
    ASSERT_EQ(held.size(), 4u);
    for (const auto &step : held) {
        EXPECT_TRUE(step.second.IsHeld());
    }
    // Resumed from this thread: 2 goes on, 1 fails, 3 stops before the last plugin, and 4 is
    // dropped without being resumed.
    held[1].second.Resume(held[1].first, RET_CONTINUE);
    held[0].second.Resume(held[0].first, RET_FAIL);
    held[2].second.Resume(held[2].first, RET_STOP);
    EXPECT_FALSE(held[1].second.IsHeld());
    held.pop_back();
    ASSERT_TRUE(log.WaitFor(6));
    auto visits = log.Visits();
    EXPECT_EQ(visits[4].plugin, "after");
    EXPECT_EQ(visits[4].eventId, 2u);
    EXPECT_EQ(visits[4].thread, "loop_b");
    EXPECT_EQ(visits[5].plugin, "listener");
    vantrix_test::Drain(loopB);
    EXPECT_EQ(log.Visits().size(), 6u);
    EXPECT_EQ(PipelineStat("held", kStatEntered), 4u);
    EXPECT_EQ(PipelineStat("held", kStatCompleted), 1u);
    EXPECT_EQ(PipelineStat("held", std::string(kStatEndedPrefix) + "holder"), 3u);
}

// A held step may be resumed from any thread; the plugin after it still runs on its own loop,
// even when that is the loop of the plugin that held the step (no other item of the loop may
// run beside it).
TEST_F(PipelineTest, AStepResumedFromAnotherThreadRunsTheNextPluginOnItsLoop)
{
    sp<HoldingPlugin> holder(new HoldingPlugin("holder", log));
    holder->SetLooper(loopA);
    sp<Pipeline> pipeline(new Pipeline("held_same_loop", {holder, Make("after", loopA)}));
    pipeline->ProcessPipeline(MakeEvent(1), 0);
    ASSERT_TRUE(log.WaitFor(1));
    vantrix_test::Drain(loopA);
    auto held = holder->Take();
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(held[0].second.IsHeld());
    held[0].second.Resume(held[0].first, RET_CONTINUE);
    ASSERT_TRUE(log.WaitFor(2));
    auto visits = log.Visits();
    EXPECT_EQ(visits[1].plugin, "after");
    EXPECT_EQ(visits[1].thread, "loop_a");
}

TEST_F(PipelineTest, OnlyThePluginRunningTheStepCanHoldIt)
{
    // Outside a pipeline nothing is held, and the result counts as always.
    sp<HoldingPlugin> holder(new HoldingPlugin("holder", log));
    sp<Event> direct = MakeEvent(1);
    holder->OnEvent(direct);
    EXPECT_FALSE(holder->Take()[0].second.IsHeld());

    // A plugin without a loop hands its event to a second pipeline, whose first plugin holds
    // that step only; the outer step moves on at once, and another plugin cannot take it.
    sp<Pipeline> inner(new Pipeline("inner", {holder}));
    bool foreignHold = true;
    sp<Plugin> inserter(new CallbackPlugin("inserter", [&](uint32_t id) {
        inner->ProcessPipeline(MakeEvent(id + 100), 0);
        foreignHold = PipelineStep::Hold(holder.get()).IsHeld();
    }));
    sp<Pipeline> outer(new Pipeline("outer", {inserter, Make("tail", nullptr)}));
    outer->ProcessPipeline(MakeEvent(7), 0);
    EXPECT_FALSE(foreignHold);
    EXPECT_EQ(log.Names(), (std::vector<std::string>{"holder", "holder", "tail"}));
    auto held = holder->Take();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].first->eventId, 107u);
    EXPECT_TRUE(held[0].second.IsHeld());
    EXPECT_EQ(PipelineStat("inner", kStatCompleted), 0u);
    held[0].second.Resume(held[0].first, RET_CONTINUE);
    EXPECT_EQ(PipelineStat("inner", kStatCompleted), 1u);
    EXPECT_EQ(PipelineStat("outer", kStatCompleted), 1u);
}

TEST_F(PipelineTest, ListenerWithALoopIsToldOnItsLoop)
{
    sp<Pipeline> pipeline(new Pipeline("p", {Make("A1", loopA)}));
    pipeline->RegisterPluginListener(Make("L", loopB));
    pipeline->ProcessPipeline(MakeEvent(3), 0);
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Visits()[1].plugin, "L");
    EXPECT_EQ(log.Visits()[1].thread, "loop_b");
}

TEST_F(PipelineTest, FirstPluginDecidesAcceptanceAndEmptyChainsRefuse)
{
    sp<Plugin> refusing(new RecordingPlugin("no", log, RET_CONTINUE, false));
    sp<Plugin> accepting(new RecordingPlugin("yes", log));
    EXPECT_FALSE(
        sp<Pipeline>(new Pipeline("p", {refusing, accepting}))->CanProcessEvent(MakeEvent(1)));
    EXPECT_TRUE(
        sp<Pipeline>(new Pipeline("p", {accepting, refusing}))->CanProcessEvent(MakeEvent(1)));
    LogCapture capture;
    sp<Pipeline> empty(new Pipeline("empty", {}));
    EXPECT_FALSE(empty->CanProcessEvent(MakeEvent(1)));
    EXPECT_TRUE(capture.Contains("CanProcessEvent no plugin processor in this pipeline"));
    empty->ProcessPipeline(MakeEvent(1), 0);
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR, "ProcessPipeline index over plugins size"));
    // No event: refused before any plugin is asked.
    sp<Pipeline> chain(new Pipeline("chain", {accepting}));
    EXPECT_FALSE(chain->CanProcessEvent(nullptr));
    EXPECT_TRUE(capture.Contains("CanProcessEvent chain event is null"));
}

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        loop = new EventLoop("zu_unorder");
        loop->StartLoop();
        dispatcher = new EventDispatcher(EVENT_MANAGE_UNORDERED);
        dispatcher->SetName("zu_unorder");
        dispatcher->SetLooper(loop);
        dispatcher->OnLoad();
    }
    // Queues the event for the dispatcher, as the platform's broadcast does.
    void Broadcast(const sp<Event> &event) { loop->AddEvent(dispatcher, event, 0, false); }
    void Drain()
    {
        std::promise<void> done;
        loop->AddTask([&] { done.set_value(); }, 0, false);
        done.get_future().wait();
    }
    VisitLog log;
    sp<EventLoop> loop;
    sp<EventDispatcher> dispatcher;
};

TEST_F(DispatcherTest, DeliversByTypeAndRangeOnTheDispatchLoop)
{
    sp<RecordingListener> cloud(new RecordingListener("cloud", log));
    cloud->AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(104, 104));
    sp<RecordingListener> ready(new RecordingListener("ready", log));
    ready->AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(0, 0));
    dispatcher->RegisterListener(cloud);
    dispatcher->RegisterListener(ready);

    Broadcast(MakeEvent(104, EVENT_TYPE_MESSAGE));
    Broadcast(MakeEvent(104, EVENT_TYPE_NONE));
    Broadcast(MakeEvent(105, EVENT_TYPE_MESSAGE));
    Broadcast(MakeEvent(0, EVENT_TYPE_MESSAGE));
    Drain();
    auto visits = log.Visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].plugin, "cloud");
    EXPECT_EQ(visits[0].eventId, 104u);
    EXPECT_EQ(visits[0].thread, "zu_unorder");
    EXPECT_EQ(visits[1].plugin, "ready");
}

TEST_F(DispatcherTest, ListenerRegisteredTwiceHearsTwice)
{
    sp<RecordingListener> listener(new RecordingListener("twice", log));
    listener->AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(100, 110));
    dispatcher->RegisterListener(listener);
    dispatcher->RegisterListener(listener);
    Broadcast(MakeEvent(101, EVENT_TYPE_MESSAGE));
    Drain();
    EXPECT_EQ(log.Visits().size(), 2u);
}

TEST_F(DispatcherTest, RefusesOtherDispatchKindsAndEverythingAfterUnload)
{
    LogCapture capture;
    sp<Event> ordered = MakeEvent(104, EVENT_TYPE_MESSAGE);
    ordered->manageType = 2;
    EXPECT_EQ(dispatcher->OnEvent(ordered), RET_FAIL);
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR, "OnEvent unsupported event manage type, 2"));
    sp<Event> none;
    EXPECT_EQ(dispatcher->OnEvent(none), RET_FAIL);
    EXPECT_TRUE(capture.Contains("OnEvent unsupported event manage type, -1"));

    sp<Event> good = MakeEvent(104, EVENT_TYPE_MESSAGE);
    EXPECT_EQ(dispatcher->OnEvent(good), RET_CONTINUE);
    dispatcher->OnUnload();
    dispatcher->OnUnload();  // a second unload does nothing
    EXPECT_EQ(dispatcher->OnEvent(good), RET_FAIL);
}

TEST_F(DispatcherTest, ListenerMayRegisterAnotherFromItsCallback)
{
    class Registrar : public RecordingListener {
      public:
        Registrar(VisitLog &log, sp<EventDispatcher> d, sp<EventListener> next)
            : RecordingListener("registrar", log), dispatcher(d), next(next)
        {
        }
        void OnUnorderedEvent(sp<Event> event) override
        {
            RecordingListener::OnUnorderedEvent(event);
            dispatcher->RegisterListener(next);
        }
        sp<EventDispatcher> dispatcher;
        sp<EventListener> next;
    };
    sp<RecordingListener> late(new RecordingListener("late", log));
    late->AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(104, 104));
    sp<Registrar> registrar(new Registrar(log, dispatcher, late));
    registrar->AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(104, 104));
    dispatcher->RegisterListener(registrar);
    Broadcast(MakeEvent(104, EVENT_TYPE_MESSAGE));
    Drain();
    EXPECT_EQ(log.Names(),
              std::vector<std::string>{"registrar"});  // the new one sees only later ones
    registrar->next = nullptr;
    registrar->dispatcher = nullptr;
}

}  // namespace
