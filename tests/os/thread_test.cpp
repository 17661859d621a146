/*
 * Runs Thread subclasses on real threads to check their life cycle: run starts a thread that
 * repeats threadLoop until it returns false or an exit is requested, and join waits for the end.
 * The test polls the atomic counter while the thread runs; the plain members are set before run or
 * read after the thread has ended.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "os/strong_pointer.h"
#include "os/thread.h"

namespace {

using android::sp;
using android::Thread;

class CountingThread : public Thread {
  public:
    std::atomic<int> loops{0};
    std::string seenName;
    bool stopAfterOne = false;

  protected:
    bool threadLoop() override
    {
        // fetch_add returns the old value, so only the first pass reads the name.
        if (loops.fetch_add(1) == 0) {
            char name[16] = {0};
            prctl(PR_GET_NAME, name, 0, 0, 0);
            seenName = name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stopAfterOne;
    }
};

TEST(ThreadTest, RunsUntilExitIsRequested)
{
    sp<CountingThread> thread(new CountingThread());
    ASSERT_EQ(thread->run("counting-thread-long-name"), android::OK);
    while (thread->loops.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread->requestExitAndWait(), android::OK);
    EXPECT_FALSE(thread->isRunning());
    // A pass sleeps about 1 ms, so a thread still alive would raise the count during the 10 ms
    // wait.
    int after = thread->loops.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(thread->loops.load(), after);
    // The kernel keeps 15 bytes of the name.
    EXPECT_EQ(thread->seenName, "counting-thread");
}

TEST(ThreadTest, EndsWhenThreadLoopReturnsFalseAndRefusesSecondRun)
{
    sp<CountingThread> thread(new CountingThread());
    thread->stopAfterOne = true;
    ASSERT_EQ(thread->run("once"), android::OK);
    EXPECT_EQ(thread->join(), android::OK);
    EXPECT_EQ(thread->loops.load(), 1);
    EXPECT_EQ(thread->run("again"), android::INVALID_OPERATION);
}

class SelfJoiner : public Thread {
  public:
    std::atomic<int> joinResult{1};

  protected:
    bool threadLoop() override
    {
        joinResult = join();
        return false;
    }
};

TEST(ThreadTest, JoinFromItselfDoesNotDeadlock)
{
    sp<SelfJoiner> thread(new SelfJoiner());
    ASSERT_EQ(thread->run("self"), android::OK);
    // This join comes from the test's thread and does wait, so joinResult is stored before it is
    // read.
    thread->join();
    EXPECT_EQ(thread->joinResult.load(), android::WOULD_BLOCK);
}

}  // namespace
