/*
 * Exercises the poll loop with real pipes and threads: timeouts, wakes, and callbacks on
 * registered descriptors. A test registers a pipe's read end with Drain and a Record, writes a
 * byte, polls, and then reads from the Record what was delivered. Several tests close or reuse a
 * descriptor number while it is registered, because registrations go by number while the kernel
 * tracks the open file behind it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/looper.h"
#include "os/strong_pointer.h"

namespace {

using android::Looper;
using android::sp;
using Clock = std::chrono::steady_clock;

struct Pipe {
    int fds[2] = {-1, -1};
    // Non-blocking, so that Drain's read loop ends with an error once the pipe is empty instead of
    // hanging.
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (fds[0] >= 0)
            close(fds[0]);
        // Marks the end as closed, so the destructor does not close the number again after it may
        // have been given to another descriptor.
        fds[0] = -1;
    }
    void CloseWrite()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    void Write() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
};

struct Record {
    std::atomic<int> calls{0};
    std::atomic<int> lastFd{-1};
    std::atomic<int> lastEvents{0};
    // Drain returns this to the looper: 1 keeps the descriptor registered, 0 drops it.
    int keep = 1;
};

// Empties the descriptor before returning, so leftover bytes do not make it ready again at the
// next poll, and then notes the call in the Record passed as data.
int Drain(int fd, int events, void *data)
{
    auto *record = static_cast<Record *>(data);
    char buf[64];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
    record->calls++;
    record->lastFd = fd;
    record->lastEvents = events;
    return record->keep;
}

TEST(LooperTest, TimeoutWithoutWorkReturnsTimeout)
{
    sp<Looper> looper(new Looper(false));
    auto start = Clock::now();
    EXPECT_EQ(looper->pollOnce(30), Looper::POLL_TIMEOUT);
    // Allows 5 ms less than the 30 asked for, to tolerate timer rounding.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
}

TEST(LooperTest, WakeFromAnotherThreadEndsALongWait)
{
    sp<Looper> looper(new Looper(false));
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        looper->wake();
    });
    auto start = Clock::now();
    // The wait is a minute, so returning within 10 seconds can only be due to the wake.
    EXPECT_EQ(looper->pollOnce(60000), Looper::POLL_WAKE);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    waker.join();
    // A wake is consumed once: the next poll times out.
    EXPECT_EQ(looper->pollOnce(0), Looper::POLL_TIMEOUT);
}

TEST(LooperTest, WakesBeforeAPollEndItOnceAndEveryLaterWakeEndsTheNext)
{
    sp<Looper> looper(new Looper(false));
    for (int round = 0; round < 3; round++) {
        looper->wake();
        looper->wake();
        looper->wake();
        // Three wakes collapse into one: the first poll takes them all and the second finds
        // nothing.
        EXPECT_EQ(looper->pollOnce(1000), Looper::POLL_WAKE) << round;
        EXPECT_EQ(looper->pollOnce(0), Looper::POLL_TIMEOUT) << round;
    }
    // A wake between two waits is never lost, however many came before it.
    for (int i = 0; i < 1000; i++) {
        looper->wake();
        ASSERT_EQ(looper->pollOnce(1000), Looper::POLL_WAKE) << i;
    }
    EXPECT_EQ(looper->pollOnce(0), Looper::POLL_TIMEOUT);
}

TEST(LooperTest, CallbackGetsDescriptorEventsAndDataAndKeepsOrDrops)
{
    sp<Looper> looper(new Looper(false));
    Pipe p;
    Record record;
    ASSERT_EQ(looper->addFd(p.fds[0], 0, Looper::EVENT_INPUT, Drain, &record), 1);
    p.Write();
    EXPECT_EQ(looper->pollOnce(1000), Looper::POLL_CALLBACK);
    EXPECT_EQ(record.calls.load(), 1);
    EXPECT_EQ(record.lastFd.load(), p.fds[0]);
    EXPECT_EQ(record.lastEvents.load() & Looper::EVENT_INPUT, Looper::EVENT_INPUT);
    EXPECT_EQ(looper->registeredCount(), 1u);

    record.keep = 0;
    p.Write();
    looper->pollOnce(1000);
    EXPECT_EQ(record.calls.load(), 2);
    EXPECT_EQ(looper->registeredCount(), 0u);
    // The byte makes the pipe readable again, but the descriptor was dropped by the 0 returned
    // above, so the count must stay at 2.
    p.Write();
    EXPECT_EQ(looper->pollOnce(20), Looper::POLL_TIMEOUT);
    EXPECT_EQ(record.calls.load(), 2);
}

TEST(LooperTest, RemovedDescriptorIsNotDelivered)
{
    sp<Looper> looper(new Looper(false));
    Pipe p;
    Record record;
    ASSERT_EQ(looper->addFd(p.fds[0], 0, Looper::EVENT_INPUT, Drain, &record), 1);
    EXPECT_EQ(looper->removeFd(p.fds[0]), 1);
    // The second removal finds no registration and reports 0 rather than an error.
    EXPECT_EQ(looper->removeFd(p.fds[0]), 0);
    p.Write();
    EXPECT_EQ(looper->pollOnce(20), Looper::POLL_TIMEOUT);
    EXPECT_EQ(record.calls.load(), 0);
}

TEST(LooperTest, DescriptorClosedAndReusedReachesOnlyTheNewHandler)
{
    sp<Looper> looper(new Looper(false));
    Record oldRecord;
    Record newRecord;
    auto first = std::make_unique<Pipe>();
    int number = first->fds[0];
    // Keep the old description alive through a duplicate, so the kernel cannot drop it
    // from the poll set by itself when the number is closed.
    int dupOfOld = dup(first->fds[1]);
    // The duplicate of the read end is what keeps the old pipe readable after the number is
    // closed; the one of the write end is used to send into it.
    int oldReadDup = dup(first->fds[0]);
    ASSERT_EQ(looper->addFd(number, 0, Looper::EVENT_INPUT, Drain, &oldRecord), 1);
    first->CloseRead();

    Pipe second;
    // Move the new pipe's read end onto the reused number.
    ASSERT_EQ(dup2(second.fds[0], number), number);
    // There is no removeFd in between: adding a number that is still registered has to replace the
    // old handler.
    ASSERT_EQ(looper->addFd(number, 0, Looper::EVENT_INPUT, Drain, &newRecord), 1);

    ASSERT_EQ(write(dupOfOld, "o", 1), 1);  // readiness of the old description
    second.Write();
    // Polls several times, since one round might deal with only the stale readiness and not yet
    // deliver the new pipe's.
    for (int i = 0; i < 3; i++) {
        looper->pollOnce(50);
    }
    EXPECT_EQ(oldRecord.calls.load(), 0);
    EXPECT_GE(newRecord.calls.load(), 1);
    close(dupOfOld);
    close(oldReadDup);
    close(number);
}

TEST(LooperTest, ClosedWhileRegisteredThenRemovedDoesNotBreakTheLooper)
{
    sp<Looper> looper(new Looper(false));
    Record record;
    Pipe p;
    ASSERT_EQ(looper->addFd(p.fds[0], 0, Looper::EVENT_INPUT, Drain, &record), 1);
    int number = p.fds[0];
    p.CloseRead();
    // The removal succeeds although the descriptor is already closed, because the looper still has
    // the number registered.
    EXPECT_EQ(looper->removeFd(number), 1);
    // May be given the number just freed, which the looper must then treat as a fresh descriptor.
    Pipe q;
    Record other;
    ASSERT_EQ(looper->addFd(q.fds[0], 0, Looper::EVENT_INPUT, Drain, &other), 1);
    q.Write();
    EXPECT_EQ(looper->pollOnce(1000), Looper::POLL_CALLBACK);
    EXPECT_EQ(other.calls.load(), 1);
    EXPECT_EQ(record.calls.load(), 0);
}

}  // namespace
