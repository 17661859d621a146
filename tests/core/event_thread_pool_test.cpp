/*
 * Runs real worker threads against the clock to pin down how the pool starts, orders, delays,
 * grows and stops its work. Tasks report back through a Journal or an atomic, and the test waits
 * for that report before it checks anything, since AddTask only queues. Tasks capture the test's
 * locals by reference, so these must outlive the tasks that use them. Several cases rely on a pool
 * of 2 starting a single worker, which makes the order of execution predictable.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/event_thread_pool.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/thread_util.h"

namespace {

using android::sp;
using android::Vantrix::EventThreadPool;
using android::Vantrix::TaskEvent;
using android::Vantrix::ThreadUtil;
using Clock = std::chrono::steady_clock;

// Collects entries from worker threads and lets the test sleep until enough have arrived. The
// mutex also orders memory: whatever a task wrote before Add can be read by the test once WaitFor
// has returned true.
class Journal {
  public:
    void Add(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
        mCond.notify_all();
    }
    // Returns false when the limit passes first, so a task that never runs fails the test instead
    // of hanging it. Entries added before the call count too, because the predicate is checked
    // before sleeping.
    bool WaitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, limit, [&] { return mEntries.size() >= count; });
    }
    // Hands out a copy, so the caller can look through it without the lock while workers go on
    // adding.
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<std::string> mEntries;
};

std::string CurrentThreadName()
{
    // Linux thread names take at most 16 bytes including the terminating zero, which is the size
    // PR_GET_NAME needs.
    char name[16] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

TEST(EventThreadPoolTest, StartsHalfOfItsThreads)
{
    struct Case {
        int32_t max;
        int32_t started;
    } cases[] = {{4, 2}, {3, 1}, {1, 0}, {0, 0}};
    // The half is rounded down: 3 gives 1, and a pool of 1 starts with no worker at all.
    for (const auto &c : cases) {
        sp<EventThreadPool> pool(new EventThreadPool(c.max, "half"));
        pool->Start();
        EXPECT_EQ(pool->GetThreadCount(), c.started) << c.max;
        pool->Stop();
    }
}

TEST(EventThreadPoolTest, QueueOrdersByDueTimeThenPriority)
{
    // A priority_queue puts its greatest element on top, so the comparison of TaskEvent has to
    // rank an earlier due time as greater and, at equal times, a smaller priority number. Thus
    // "first" leads with 500 despite its priority of 200, and at 1000 "p10" comes before "p50".
    std::priority_queue<TaskEvent, std::deque<TaskEvent>> queue;
    struct Case {
        uint64_t target;
        uint8_t priority;
        const char *name;
    } cases[] = {{2000, 10, "late"}, {1000, 50, "p50"}, {1000, 10, "p10"}, {500, 200, "first"}};
    for (const auto &c : cases) {
        TaskEvent item;
        item.targetTime = c.target;
        item.priority = c.priority;
        item.name = c.name;
        queue.push(item);
    }
    std::vector<std::string> order;
    while (!queue.empty()) {
        order.push_back(queue.top().name);
        queue.pop();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "p10", "p50", "late"}));
}

TEST(EventThreadPoolTest, DelayedTaskDoesNotStartEarly)
{
    sp<EventThreadPool> pool(new EventThreadPool(2, "delay"));
    pool->Start();
    Journal journal;
    auto start = Clock::now();
    Clock::time_point ranAt;
    pool->AddTask(
        [&] {
            ranAt = Clock::now();
            journal.Add("ran");
        },
        "late", 3, 0);
    ASSERT_TRUE(journal.WaitFor(1));
    // The delay of 3 is in seconds. The check allows 10 ms of tolerance and sets no upper bound,
    // because a busy machine may run the task late.
    EXPECT_GE(ranAt - start, std::chrono::milliseconds(2990));
    pool->Stop();
}

TEST(EventThreadPoolTest, WorkersAreNamedAfterPoolAndTask)
{
    sp<EventThreadPool> pool(new EventThreadPool(2, "proc_logger"));
    pool->Start();
    Journal journal;
    std::string taskName;
    pool->AddTask(
        [&] {
            // The name has to be read inside the task, as the worker wears the task's name only
            // while running it.
            taskName = CurrentThreadName();
            journal.Add("x");
        },
        "log_processor", 0, 0);
    ASSERT_TRUE(journal.WaitFor(1));
    EXPECT_EQ(taskName, "log_processor");
    pool->Stop();

    // After the task the worker carries its own name again: the first 9 characters of the
    // pool name, "@" and its thread id.
    sp<EventThreadPool> named(new EventThreadPool(2, "proc_logger"));
    named->Start();
    std::string workerName;
    pid_t tid = 0;
    Journal second;
    named->AddTask(
        [&] {
            tid = ThreadUtil::GetTid();
            second.Add("a");
        },
        "first", 0, 0);
    ASSERT_TRUE(second.WaitFor(1));
    // The journal entry is made while the task is still running, so the worker needs a moment to
    // return from it and take its own name back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::getline(comm, workerName);
    // The kernel keeps 15 characters of a name. "proc_logg@" uses 10 of them, so a thread id such
    // as 1234567 would show only as 12345.
    EXPECT_EQ(workerName, ("proc_logg@" + std::to_string(tid)).substr(0, 15));
    named->Stop();
}

TEST(EventThreadPoolTest, GrowsWhenBusyAndBackedUp)
{
    sp<EventThreadPool> pool(new EventThreadPool(4, "grow"));
    pool->Start();
    ASSERT_EQ(pool->GetThreadCount(), 2);
    std::promise<void> release;
    // Both blocking tasks wait for the same signal, which a plain future can't offer; each task
    // holds its own copy of the shared one.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < 2; i++) {
        pool->AddTask(
            [&, released] {
                blocked++;
                released.wait();
            },
            "block", 0, 0);
    }
    // Both workers must be occupied before more is queued, otherwise they would take the queued
    // tasks and no backlog would build up.
    while (blocked.load() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Six tasks wait; adding more does not grow the pool until the oldest is 5 s late.
    for (int i = 0; i < 6; i++) {
        pool->AddTask([] {}, "queued", 0, 0);
    }
    EXPECT_EQ(pool->GetThreadCount(), 2);
    // Sleeping 5.2 s takes the oldest queued task past the 5 s mark, and the next AddTask then
    // brings one more thread, not all that the maximum of 4 allows.
    std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    pool->AddTask([] {}, "trigger", 0, 0);
    EXPECT_EQ(pool->GetThreadCount(), 3);
    // Stop waits for running tasks, so the blocked ones have to be released first or it would
    // never return.
    release.set_value();
    pool->Stop();
}

TEST(EventThreadPoolTest, PoolOfOneStartsItsWorkerOnlyThroughGrowth)
{
    sp<EventThreadPool> pool(new EventThreadPool(1, "single"));
    pool->Start();
    EXPECT_EQ(pool->GetThreadCount(), 0);
    Journal journal;
    for (int i = 0; i < 6; i++) {
        pool->AddTask([&] { journal.Add("t"); }, "t", 0, 0);
    }
    EXPECT_EQ(pool->GetThreadCount(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    pool->AddTask([&] { journal.Add("t"); }, "t", 0, 0);
    EXPECT_EQ(pool->GetThreadCount(), 1);
    // Seven entries are the six tasks that had no worker plus the one that triggered the growth.
    EXPECT_TRUE(journal.WaitFor(7));
    pool->Stop();
}

TEST(EventThreadPoolTest, StopWaitsForTheRunningTaskAndDropsTheQueue)
{
    android::LogCapture capture;
    sp<EventThreadPool> pool(new EventThreadPool(2, "stopper"));
    pool->Start();
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> neverRun{false};
    pool->AddTask(
        [&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        },
        "long", 0, 0);
    pool->AddTask([&] { neverRun = true; }, "later", 60, 0);
    // Stopping before the long task has begun could drop it from the queue, and the test would
    // then prove nothing about waiting for a running task.
    while (!started.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool->Stop();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(neverRun.load());
    EXPECT_GE(capture.Count(" exit."), 1u);
}

// A task may stop its own pool, or drop the last reference to it; the worker that ran it
// then ends without touching the pool. AddressSanitizer sees any read of the freed pool.
TEST(EventThreadPoolTest, PoolStoppedOrDroppedFromItsOwnTaskEndsCleanly)
{
    for (bool drop : {false, true}) {
        sp<EventThreadPool> pool(new EventThreadPool(4, "selfstop"));
        pool->Start();
        std::promise<void> stopped;
        std::atomic<bool> laterRan{false};
        // The captures of a lambda that isn't mutable are const, so the reference sits in a shared
        // heap object that the task can still clear.
        auto holder = std::make_shared<sp<EventThreadPool>>(pool);
        pool->AddTask(
            [holder, drop, &stopped] {
                if (drop) {
                    holder->clear();  // the last reference: the pool goes on this thread
                } else {
                    (*holder)->Stop();
                }
                stopped.set_value();
                // The other side lets go of the pool meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            },
            "self", 0, 0);
        // Due after 1 s, within the final sleep of 1.3 s, so a worker that carried on after the
        // stop would run it and set the flag.
        pool->AddTask([&] { laterRan = true; }, "later", 1, 0);
        holder.reset();
        if (drop) {
            pool.clear();
        }
        stopped.get_future().wait();
        pool.clear();
        // Long enough for the worker to finish its task and look at the pool again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_FALSE(laterRan.load()) << drop;
    }
}

TEST(EventThreadPoolTest, ThrowingTaskIsLoggedAndTheNextTaskRuns)
{
    android::LogCapture capture;
    sp<EventThreadPool> pool(new EventThreadPool(2, "thrower"));
    pool->Start();
    Journal journal;
    // Only one worker is started, so "after" can run only if that thread survives both exceptions.
    pool->AddTask([] { throw std::runtime_error("bad input"); }, "throws", 0, 0);
    pool->AddTask([] { throw 42; }, "throwsInt", 0, 1);
    pool->AddTask([&] { journal.Add("after"); }, "after", 0, 2);
    ASSERT_TRUE(journal.WaitFor(1));
    pool->Stop();
    EXPECT_TRUE(capture.Contains("TaskCallback task throws threw: bad input"));
    // A thrown int carries no message, so only the task's name is expected in the log.
    EXPECT_TRUE(capture.Contains("TaskCallback task throwsInt threw"));
}

// Without threads to give (a user at its process limit), starting and growing the pool
// log the failure instead of throwing out of the call.
TEST(EventThreadPoolTest, NoThreadToGiveIsLoggedNotThrown)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run under a user with a process limit";
    }
    // The change of user and the limit apply to a whole process and can't be taken back after root
    // is given up, so they are confined to a child.
    pid_t child = fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        struct rlimit none {
            1, 1
        };
        // The group is changed first because the process loses the right to do so once it is no
        // longer root. The limit of 1 is already used up by the child itself, which leaves no room
        // for a worker.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) {
            _exit(3);
        }
        sp<EventThreadPool> pool(new EventThreadPool(4, "nothreads"));
        pool->Start();
        for (int i = 0; i < 10; i++) {
            pool->AddTask([] {}, "t", 0, 0);
        }
        // The exit code carries the verdict to the parent: 0 for no threads counted, 4 for a wrong
        // count, 3 when the setup failed. _exit skips the exit handlers inherited from the test
        // process.
        _exit(pool->GetThreadCount() == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the pool threw out of Start or AddTask";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// CPU ticks (user + system) and state of one thread of this process.
long ThreadTicks(pid_t tid, char *state)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the thread name in parentheses and may itself contain spaces or a
    // closing parenthesis, so splitting starts after the last one; the 2 skips it and the space
    // behind it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> all;
    std::string field;
    while (fields >> field) {
        all.push_back(field);
    }
    *state = all.at(0)[0];
    // With the first two fields cut off, the state is at index 0, and user and system time, fields
    // 14 and 15 of the stat line, are at 11 and 12.
    return std::stol(all.at(11)) + std::stol(all.at(12));
}

TEST(EventThreadPoolTest, IdleWorkersSleepInTheKernel)
{
    // A task due in an hour, one due in 300,000 years (further than the wait's own clock
    // arithmetic reaches) and one that never comes due: the worker waits, not spins.
    for (uint64_t far : {uint64_t{3600}, uint64_t{10000000000000}, UINT64_MAX}) {
        sp<EventThreadPool> pool(new EventThreadPool(2, "idle"));
        pool->Start();
        Journal journal;
        std::atomic<pid_t> tid{0};
        pool->AddTask(
            [&] {
                tid = ThreadUtil::GetTid();
                journal.Add("t");
            },
            "tid", 0, 0);
        // The pool's single worker has now reported its thread id, and the same thread will have
        // to wait for the "far" task.
        ASSERT_TRUE(journal.WaitFor(1));
        pool->AddTask([] {}, "far", far, 0);
        // Lets the worker finish the first task and go to sleep, so that its work isn't counted in
        // the measured half second.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char state = '?';
        long before = ThreadTicks(tid.load(), &state);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long after = ThreadTicks(tid.load(), &state);
        EXPECT_EQ(state, 'S') << far;
        EXPECT_LE(after - before, 2) << far;  // a spinning worker would use about 50 ticks
        pool->Stop();
    }
}

// Delays too long for the pool's microsecond clock never come due; wrapped round they would
// be due at once or within a second.
TEST(EventThreadPoolTest, HugeDelaysNeverComeDue)
{
    sp<EventThreadPool> pool(new EventThreadPool(2, "huge"));
    pool->Start();
    Journal journal;
    const uint64_t delays[] = {
        UINT64_MAX,                   // times 10^6 wraps round to a second ago
        UINT64_MAX - 1,               // two seconds ago
        UINT64_MAX / 1000000ULL + 1,  // 0.45 seconds from now
    };
    // For the last delay, 18446744073710 s times 10^6 exceeds 2^64 by 448384, which would read as
    // 0.45 s.
    for (uint64_t delay : delays) {
        pool->AddTask([&journal, delay] { journal.Add(std::to_string(delay)); }, "huge", delay, 0);
    }
    // Due at 1 s, later than any of the wrapped times, so a delay that had wrapped would stand
    // before the marker in the journal.
    pool->AddTask([&] { journal.Add("marker"); }, "marker", 1, 0);
    ASSERT_TRUE(journal.WaitFor(1));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"marker"}));
    // The huge tasks are still queued, neither run nor thrown away.
    EXPECT_EQ(pool->GetQueueSize(), 3u);
    pool->Stop();
}

TEST(EventThreadPoolTest, ManyProducersAddWhileWorkersRun)
{
    sp<EventThreadPool> pool(new EventThreadPool(4, "producers"));
    pool->Start();
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; t++) {
        producers.emplace_back([&] {
            for (int i = 0; i < 300; i++) {
                pool->AddTask([&] { ran++; }, "p", 0, static_cast<uint8_t>(i % 100));
            }
        });
    }
    for (auto &p : producers) {
        p.join();
    }
    // Stop drops whatever is still queued, so all 4 * 300 = 1200 tasks must have run before it is
    // called.
    while (ran.load() < 1200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool->Stop();
}

}  // namespace
