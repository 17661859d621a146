/*
 * Runs an event loop on its own thread and checks what it does with tasks, handler events and
 * watched file descriptors. Work posted from the test thread reports into a Recorder, whose lock
 * and condition let the test wait for a number of calls and then look at their order, times and
 * thread. Refusals and exceptions are checked through return values and captured log lines. The
 * clock test never starts its loops and asks them for due items at chosen times instead. Tasks
 * often refer to locals of the test, so the loop has to be stopped or the work finished before
 * those go away.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/thread_util.h"
#include "utils/time_util.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::Event;
using android::Vantrix::EVENT_RET;
using android::Vantrix::EventHandler;
using android::Vantrix::EventLoop;
using android::Vantrix::FileEventHandler;
using android::Vantrix::ThreadUtil;
using Clock = std::chrono::steady_clock;

// Collects calls and lets the test wait for a number of them.
class Recorder {
  public:
    // Runs on the thread that executes the item, so the kept thread id is that of the latest call.
    void Add(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(what);
        mTimes.push_back(Clock::now());
        mTid = ThreadUtil::GetTid();
        mCond.notify_all();
    }
    // Calls made before the wait count too, since the predicate is checked first under the lock.
    // More calls than asked for also satisfy it; false means the limit passed.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, limit, [&] { return mCalls.size() >= count; });
    }
    // Returns a copy, so the test can inspect it while the loop thread goes on adding.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    std::vector<Clock::time_point> Times()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTimes;
    }
    pid_t Tid()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTid;
    }

  private:
    // Guards all fields below. mCalls[i] and mTimes[i] belong to the same call.
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<std::string> mCalls;
    std::vector<Clock::time_point> mTimes;
    pid_t mTid = 0;
};

// Records the event id and answers with a fixed verdict. It keeps a reference to the recorder,
// which must therefore outlive every run of the handler.
class RecordingHandler : public EventHandler {
  public:
    RecordingHandler(Recorder &recorder, EVENT_RET result) : mRecorder(recorder), mResult(result) {}
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        mRecorder.Add(std::to_string(event->eventId));
        return mResult;
    }

  private:
    Recorder &mRecorder;
    EVENT_RET mResult;
};

sp<Event> MakeEvent(uint32_t id)
{
    sp<Event> event(new Event("test"));
    event->eventId = id;
    return event;
}

class EventLoopTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        loop = new EventLoop("test_loop");
        loop->StartLoop();
    }
    // Members are destroyed in reverse order, recorder before loop, so the loop has to be stopped
    // here, while the recorder that its items use still exists.
    void TearDown() override { loop->StopLoop(); }
    sp<EventLoop> loop;
    Recorder recorder;
};

TEST_F(EventLoopTest, RunsItemsInDueTimeOrderOnTheLoopThread)
{
    sp<EventHandler> handler(new RecordingHandler(recorder, android::Vantrix::RET_CONTINUE));
    // Hold the loop busy so that all items are queued before any runs.
    std::promise<void> gate;
    // Unlike a plain future, a shared_future can be copied into the task.
    std::shared_future<void> opened = gate.get_future().share();
    loop->AddTask([opened] { opened.wait(); }, 0, false);
    // Posted as 3, 2, 1 with delays of 2, 1 and 0 seconds: running in posting order would record 3
    // first, running in due order records 1, 2, 3.
    EXPECT_GT(loop->AddEvent(handler, MakeEvent(3), 2, false), 0);
    EXPECT_GT(loop->AddEvent(handler, MakeEvent(2), 1, false), 0);
    EXPECT_GT(loop->AddEvent(handler, MakeEvent(1), 0, false), 0);
    gate.set_value();
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(recorder.Tid(), ThreadUtil::GetTid());
}

TEST_F(EventLoopTest, DelayedItemWaitsItsSeconds)
{
    // Taken before the post, so the item cannot fall due earlier than start plus 2 seconds.
    auto start = Clock::now();
    loop->AddTask([this] { recorder.Add("late"); }, 2, false);
    loop->AddTask([this] { recorder.Add("now"); }, 0, false);
    ASSERT_TRUE(recorder.WaitFor(1));
    // The first call came before the delayed item could be due, so posting order did not hold back
    // the immediate one.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_GE(recorder.Times()[1] - start, std::chrono::seconds(2));
    EXPECT_EQ(recorder.Calls()[0], "now");
}

TEST_F(EventLoopTest, RepeatWithZeroDelayRunsOnce)
{
    loop->AddTask([this] { recorder.Add("once"); }, 0, true);
    ASSERT_TRUE(recorder.WaitFor(1));
    // Leaves time for an unwanted second run; the empty queue then shows that the item was not put
    // back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.Calls().size(), 1u);
    EXPECT_EQ(loop->PendingCount(), 0u);
}

TEST_F(EventLoopTest, RepeatIntervalRunsFromTheEndOfTheRun)
{
    // Each run takes 600 ms; the next starts one interval after the end of the previous.
    std::vector<Clock::time_point> ends;
    std::mutex endsMutex;
    loop->AddTask(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            {
                // The end is stored before the call is recorded, so three recorded calls guarantee
                // three entries in ends.
                std::lock_guard<std::mutex> lock(endsMutex);
                ends.push_back(Clock::now());
            }
            recorder.Add("run");
        },
        1, true);
    ASSERT_TRUE(recorder.WaitFor(3, std::chrono::seconds(30)));
    // The task refers to ends and endsMutex on this stack, so a repeating item must not run on
    // past the test.
    loop->StopLoop();
    auto starts = recorder.Times();
    std::lock_guard<std::mutex> lock(endsMutex);
    for (size_t i = 1; i < 3; i++) {
        // start of run i = its end - 600 ms; must be at least 1 s after the end of run i-1
        auto startOfRun = ends[i] - std::chrono::milliseconds(600);
        // Counted from the start of a run, the gap would be only about 400 ms (1000 - 600). The
        // bound of 990 ms leaves 10 ms of tolerance.
        EXPECT_GE(startOfRun - ends[i - 1], std::chrono::milliseconds(990)) << i;
    }
}

TEST_F(EventLoopTest, SynchronousPostReturnsTheHandlersVerdict)
{
    struct Case {
        EVENT_RET result;
        bool want;
    } cases[] = {{android::Vantrix::RET_FAIL, false},
                 {android::Vantrix::RET_CONTINUE, true},
                 {android::Vantrix::RET_STOP, true}};
    // The recorder is shared by the three cases, so the expected total grows 1, 2, 3. Only
    // RET_FAIL turns into false.
    size_t calls = 0;
    for (const auto &c : cases) {
        sp<EventHandler> handler(new RecordingHandler(recorder, c.result));
        EXPECT_EQ(loop->AddEventWaitResult(handler, MakeEvent(7)), c.want);
        EXPECT_EQ(recorder.Calls().size(), ++calls);  // ran before the call returned
        EXPECT_NE(recorder.Tid(), ThreadUtil::GetTid());
    }
}

// If the post queued the event and waited, the loop thread would wait for itself forever; it has
// to call the handler directly.
TEST_F(EventLoopTest, SynchronousPostFromTheLoopThreadRunsInPlace)
{
    sp<EventHandler> handler(new RecordingHandler(recorder, android::Vantrix::RET_FAIL));
    // -1 stands for no answer yet, apart from the 0 and 1 that the task stores.
    std::atomic<int> verdict{-1};
    loop->AddTask([&] { verdict = loop->AddEventWaitResult(handler, MakeEvent(9)) ? 1 : 0; }, 0,
                  false);
    ASSERT_TRUE(recorder.WaitFor(1));
    // The recorder wakes the test from inside the handler, before AddEventWaitResult has returned
    // and the verdict is stored, so the store needs a wait of its own.
    while (verdict.load() == -1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(verdict.load(), 0);
}

class ThrowingHandler : public EventHandler {
  public:
    EVENT_RET OnEvent(sp<Event> &) override { throw std::runtime_error("handler failed"); }
};

TEST_F(EventLoopTest, WhatAnItemThrowsIsLoggedAndTheLoopGoesOn)
{
    LogCapture capture;
    sp<EventHandler> thrower(new ThrowingHandler());
    loop->AddTask([] { throw std::runtime_error("task failed"); }, 0, false);
    // An int is not a std::exception and has no message to log, so this covers the other kind of
    // throw.
    loop->AddTask([] { throw 7; }, 0, false);
    loop->AddEvent(thrower, MakeEvent(1), 0, false);
    // A synchronous post answers false, from another thread and from the loop's own.
    EXPECT_FALSE(loop->AddEventWaitResult(thrower, MakeEvent(2)));
    std::atomic<int> inPlace{-1};
    loop->AddTask([&] { inPlace = loop->AddEventWaitResult(thrower, MakeEvent(3)) ? 1 : 0; }, 0,
                  false);
    loop->AddTask([&] { recorder.Add("after"); }, 0, false);
    // The recording task was posted after the one that sets inPlace, so seeing its call means that
    // inPlace has its answer.
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(inPlace.load(), 0);
    EXPECT_TRUE(capture.Contains("ProcessEvent test_loop item threw: task failed"));
    EXPECT_TRUE(capture.Contains("ProcessEvent test_loop item threw"));
    EXPECT_TRUE(capture.Contains("ProcessEvent test_loop item threw: handler failed"));
    // Events 2 and 3 were posted synchronously, one from each thread; event 1 was queued and is
    // logged as a thrown item instead.
    EXPECT_EQ(capture.Count("sync event not run: handler failed"), 2u);
}

TEST_F(EventLoopTest, EmptyHandlerOrEventIsRefusedAndNothingQueued)
{
    LogCapture capture;
    sp<EventHandler> handler(new RecordingHandler(recorder, android::Vantrix::RET_CONTINUE));
    // On a stopped loop a wrongly accepted item would stay in the queue and show in PendingCount
    // instead of being run and vanishing.
    loop->StopLoop();
    EXPECT_EQ(loop->AddEvent(handler, nullptr, 0, false), -1);
    EXPECT_EQ(loop->AddEvent(nullptr, MakeEvent(1), 0, false), -1);
    EXPECT_FALSE(loop->AddEventWaitResult(nullptr, MakeEvent(1)));
    EXPECT_EQ(loop->PendingCount(), 0u);
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR, "AddEvent handler or event is nullptr"));
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "AddEventWaitResult handler or event is nullptr"));
}

TEST_F(EventLoopTest, SlowHandlerIsReported)
{
    LogCapture capture;
    loop->AddTask([] { std::this_thread::sleep_for(std::chrono::milliseconds(320)); }, 0, false);
    loop->AddTask([this] { recorder.Add("after"); }, 0, false);
    ASSERT_TRUE(recorder.WaitFor(1));
    // Matching just the leading 3 accepts any time from 320 to 399 ms, which allows for a late
    // wake-up. A count of 1 also shows that the quick task is not reported.
    EXPECT_EQ(capture.Count("ProcessEventLoop onevent name test_loop  consume time 3"), 1u);
}

// Delays and periods too long for the loop's nanosecond clock never come due, however late
// the loop looks at them; wrapped round they would be due after seconds, or at once once the
// device had been up some hours. The loop is asked with times of its own choosing instead of
// being waited for.
TEST(EventLoopClockTest, HugeDelaysAndPeriodsNeverComeDue)
{
    constexpr uint64_t kMinute = 60;
    constexpr uint64_t kNanosPerSecond = 1000000000ULL;
    constexpr uint64_t kYear = 365ULL * 24 * 3600 * kNanosPerSecond;
    // The third value is 18446744074 s, the first whole second past 2^64 ns, and would wrap to
    // about 0.3 s. The last would wrap to one second short of the clock's end, and adding the
    // current time would then wrap it again.
    const uint64_t delays[] = {
        307445735ULL * kMinute,  // times 10^9 wraps round to 26 seconds
        614891303ULL * kMinute,  // wraps round to 2.8 hours short of the clock's end
        UINT64_MAX / kNanosPerSecond + 1,
        UINT64_MAX,
    };
    for (uint64_t delay : delays) {
        for (bool repeat : {false, true}) {
            sp<EventLoop> loop(new EventLoop("far"));  // never started: the test runs it
            // Read before the post, so that the times asked about below are counted from no later
            // than the moment the item was added.
            const uint64_t before = android::Vantrix::TimeUtil::GetNanoSecondSinceSystemStart();
            loop->AddTask([] {}, delay, repeat);
            // 27 s lies just past the 26 s that the first delay would wrap to. UINT64_MAX - 1 is
            // the last moment before a due time saturated at UINT64_MAX.
            for (uint64_t now :
                 {before + 27 * kNanosPerSecond, before + 100 * kYear, UINT64_MAX - 1}) {
                uint64_t wait = 0;
                android::Vantrix::LoopEvent item;
                if (loop->FetchNextEvent(now, wait, item)) {
                    ADD_FAILURE() << "a delay of " << delay << " s came due at " << now;
                    break;
                }
            }
        }
    }
    // A period too long for the clock, counted from the end of a run, saturates too.
    sp<EventLoop> loop(new EventLoop("far_period"));
    android::Vantrix::LoopEvent ran;
    ran.isRepeat = true;
    // Adding any clock reading above 1 to this passes UINT64_MAX, even without a conversion of
    // units.
    ran.interval = UINT64_MAX - 1;
    ran.createTime = 1;
    ran.task = [] {};
    loop->ReEnqueueEvent(ran);
    uint64_t wait = 0;
    android::Vantrix::LoopEvent item;
    EXPECT_FALSE(loop->FetchNextEvent(UINT64_MAX - 1, wait, item));
    // The item is still queued: not being due must not mean being dropped.
    EXPECT_EQ(loop->PendingCount(), 1u);
}

TEST(EventLoopLifecycleTest, StartTwiceAndStartAfterStopAreRefused)
{
    LogCapture capture;
    sp<EventLoop> loop(new EventLoop("twice"));
    loop->StartLoop();
    loop->StartLoop();
    EXPECT_EQ(capture.Count("StartLoop name :twice thread already exist"), 1u);
    loop->StopLoop();
    // A stopped loop cannot be started again; the refusal logs the same line as a second start,
    // hence the count of 2.
    loop->StartLoop();
    EXPECT_EQ(capture.Count("StartLoop name :twice thread already exist"), 2u);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "StartLoop twice, run ret=0"));
}

TEST(EventLoopLifecycleTest, ItemsAddedBeforeStartRunAfterIt)
{
    Recorder recorder;
    sp<EventLoop> loop(new EventLoop("late_start"));
    loop->AddTask([&] { recorder.Add("queued"); }, 0, false);
    // Gives a loop that ran items before StartLoop the time to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(recorder.Calls().empty());
    loop->StartLoop();
    EXPECT_TRUE(recorder.WaitFor(1));
    loop->StopLoop();
}

TEST(EventLoopLifecycleTest, DestroyingTheLoopOnItsOwnThreadIsSafe)
{
    Recorder recorder;
    // The raw pointer stays usable after holder is cleared because box still holds a reference.
    // Once the task may have run it can dangle, so nothing below the post touches it.
    auto *loop = new EventLoop("self_drop");
    sp<EventLoop> holder(loop);
    loop->StartLoop();
    // The task drops the only outside reference while it runs on the loop thread.
    auto box = std::make_shared<sp<EventLoop>>(holder);
    holder.clear();
    loop->AddTask(
        [box, &recorder] {
            box->clear();
            recorder.Add("dropped");
        },
        0, false);
    // Leaves the task's copy of box as the last one, so the reference inside is dropped by the
    // task on the loop thread.
    box.reset();
    ASSERT_TRUE(recorder.WaitFor(1));
    // Gives the loop thread time to wind down before the recorder goes out of scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Watches the read end of a pipe that Poke makes readable. The value of keep is what OnFileEvent
// answers: 0 unregisters the handler, 1 keeps it.
class PipeHandler : public FileEventHandler {
  public:
    PipeHandler(Recorder &recorder, int keep) : mRecorder(recorder), mKeep(keep)
    {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~PipeHandler() override
    {
        close(fds[0]);
        close(fds[1]);
    }
    int OnFileEvent(int fd, int events) override
    {
        char buf[16];
        // Reads until the pipe is empty, as left-over bytes would keep it readable. This ends only
        // because the pipe is O_NONBLOCK: the last read fails instead of blocking the loop thread.
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
        mRecorder.Add("fd" + std::to_string(events));
        return mKeep;
    }
    int GetPollFd() override { return fds[0]; }
    void Poke() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
    int fds[2];

  private:
    Recorder &mRecorder;
    int mKeep;
};

// Reports whatever descriptor number it is given, to try values that no open pipe would offer.
class FixedFdHandler : public FileEventHandler {
  public:
    explicit FixedFdHandler(int fd) : mFd(fd) {}
    int OnFileEvent(int, int) override { return 1; }
    int GetPollFd() override { return mFd; }

  private:
    int mFd;
};

TEST_F(EventLoopTest, FileHandlerRunsOnLoopThreadAndUnregistersOnZero)
{
    LogCapture capture;
    sp<PipeHandler> handler(new PipeHandler(recorder, 0));
    ASSERT_TRUE(loop->AddFileEventHandler("pipe", handler));
    handler->Poke();
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Calls()[0], "fd1");
    EXPECT_NE(recorder.Tid(), ThreadUtil::GetTid());
    // Unregistered by its 0 right after the call; then the name is free again.
    bool added = false;
    // The call is recorded before the handler returns its 0, so the name may still be taken for a
    // moment. Up to 400 tries 5 ms apart give it about 2 seconds.
    for (int i = 0; i < 400 && !added; i++) {
        added = loop->AddFileEventHandler("pipe", handler);
        if (!added) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(added);
    handler->Poke();
    ASSERT_TRUE(recorder.WaitFor(2));
}

TEST_F(EventLoopTest, FileHandlerRefusals)
{
    LogCapture capture;
    std::vector<sp<PipeHandler>> handlers;
    // Fills the loop to its limit: 63 handlers are accepted and the next one is refused.
    for (int i = 0; i < 63; i++) {
        handlers.push_back(new PipeHandler(recorder, 1));
        ASSERT_TRUE(loop->AddFileEventHandler("h" + std::to_string(i), handlers.back())) << i;
    }
    sp<PipeHandler> extra(new PipeHandler(recorder, 1));
    EXPECT_FALSE(loop->AddFileEventHandler("h63", extra));
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_WARN,
                         "AddFileEventHandler watched fds exceed MAX_WATCHED_FDS test_loop"));
    loop->RemoveFileEventHandler(handlers[0]->fds[0]);
    EXPECT_TRUE(loop->AddFileEventHandler("h63", extra));
    // Frees a slot, so that the refusal of h63 below comes from the name already in use and not
    // from the limit.
    loop->RemoveFileEventHandler(handlers[2]->fds[0]);
    EXPECT_FALSE(loop->AddFileEventHandler("h63", handlers[1]));
    EXPECT_TRUE(capture.Contains("AddFileEventHandler exist fd callback with same name test_loop"));
    EXPECT_FALSE(loop->AddFileEventHandler("zero", new FixedFdHandler(0)));
    EXPECT_FALSE(loop->AddFileEventHandler("negative", new FixedFdHandler(-3)));
    EXPECT_EQ(capture.Count("AddFileEventHandler Invalid poll fd, test_loop"), 2u);
    // This descriptor was already removed above, so the loop no longer knows it.
    loop->RemoveFileEventHandler(handlers[0]->fds[0]);
    EXPECT_TRUE(capture.Contains("RemoveFileEventHandler not find file event Handler test_loop"));
}

TEST_F(EventLoopTest, RemovedFileHandlerIsNotCalled)
{
    sp<PipeHandler> handler(new PipeHandler(recorder, 1));
    ASSERT_TRUE(loop->AddFileEventHandler("gone", handler));
    loop->RemoveFileEventHandler(handler->fds[0]);
    handler->Poke();
    // The marker shows that the loop thread was running after the poke; the pause after it catches
    // a file event that comes late.
    loop->AddTask([this] { recorder.Add("marker"); }, 0, false);
    ASSERT_TRUE(recorder.WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.Calls(), std::vector<std::string>{"marker"});
}

// CPU ticks (user + system) of one thread of this process.
long ThreadTicks(pid_t tid, char *state)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself hold spaces or brackets, so splitting
    // starts after the last one. Adding 2 skips the bracket and the space.
    size_t close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> all;
    while (fields >> field) {
        all.push_back(field);
    }
    *state = all.at(0)[0];
    // The list starts at the third field of the line, the state, so fields 14 and 15 are at
    // indexes 11 and 12.
    return std::stol(all.at(11)) + std::stol(all.at(12));  // utime, stime
}

TEST_F(EventLoopTest, IdleLoopSleepsInTheKernel)
{
    // Only a task that runs on the loop thread can tell the test its thread id.
    loop->AddTask([this] { recorder.Add("tid"); }, 0, false);
    ASSERT_TRUE(recorder.WaitFor(1));
    // A pending item far in the future must not make the loop spin either.
    loop->AddTask([] {}, 3600, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char state = '?';
    long before = ThreadTicks(recorder.Tid(), &state);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long after = ThreadTicks(recorder.Tid(), &state);
    // S is a sleep that can be interrupted; a thread busy polling would show R.
    EXPECT_EQ(state, 'S');
    EXPECT_LE(after - before, 2);  // a spinning thread would use about 50 ticks
}

// Items are added both while the loop thread waits and while it runs others; each must run
// without a later item or a timeout to wake the loop for it.
TEST(EventLoopConcurrencyTest, EveryItemIsRunWhetherTheLoopWaitsOrRuns)
{
    sp<EventLoop> loop(new EventLoop("wakes"));
    loop->StartLoop();
    std::mutex mutex;
    std::condition_variable done;
    int ran = 0;
    // Counts and notifies under the lock, so the waiting test cannot miss a change between its
    // check and its sleep.
    auto task = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ran++;
        done.notify_all();
    };
    // Each round waits for its items, so the next post meets a loop that is just going to sleep or
    // already asleep. A lost wake-up shows as a 10 second timeout, because no later item comes to
    // hide it.
    for (int round = 1; round <= 2000; round++) {
        // Every third round adds a second item at once, which finds the loop running.
        int want = round % 3 == 0 ? 2 : 1;
        int before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = ran;
        }
        for (int i = 0; i < want; i++) {
            loop->AddTask(task, 0, false);
        }
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(
            done.wait_for(lock, std::chrono::seconds(10), [&] { return ran == before + want; }))
            << "round " << round;
    }
    loop->StopLoop();
}

TEST(EventLoopConcurrencyTest, ManyProducersWhileTheLoopRuns)
{
    sp<EventLoop> loop(new EventLoop("producers"));
    loop->StartLoop();
    Recorder recorder;
    std::atomic<int> ran{0};
    sp<EventHandler> handler(new RecordingHandler(recorder, android::Vantrix::RET_CONTINUE));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; t++) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++) {
                // Of 500 turns, 167 post a task, 167 post an event and 166 wait for an answer, so
                // queued and synchronous posts mix on every producer.
                switch (i % 3) {
                    case 0:
                        loop->AddTask([&] { ran++; }, 0, false);
                        break;
                    case 1:
                        loop->AddEvent(handler, MakeEvent(static_cast<uint32_t>(t)), 0, false);
                        break;
                    default:
                        EXPECT_TRUE(loop->AddEventWaitResult(handler, MakeEvent(99)));
                        break;
                }
            }
        });
    }
    for (auto &p : producers) {
        p.join();
    }
    int events = 0;
    for (int i = 0; i < kPerThread; i++) {
        events += (i % 3 != 0) ? 1 : 0;
    }
    // Queued and synchronous events both reach the recorder: 333 for each thread, 1332 in all.
    ASSERT_TRUE(recorder.WaitFor(static_cast<size_t>(events * kThreads)));
    // The plain tasks bypass the recorder and need their own wait: (500 + 2) / 3 rounds up to 167
    // for each thread, 668 in all.
    while (ran.load() < kThreads * ((kPerThread + 2) / 3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop->StopLoop();
}

}  // namespace
