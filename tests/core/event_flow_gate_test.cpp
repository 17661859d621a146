/*
 * Checks a gate that counts live events: NewEvent makes a counted event, the release of its last
 * reference uncounts it, and a source at the limit blocks until enough are gone. The calls
 * expected to block run in std::async, so that the test thread can release events or stop the gate
 * meanwhile.
 */
#include "core/event_flow_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/event_loop.h"

namespace {

using android::sp;
using namespace android::Vantrix;

// Blocking is shown by a wait that times out; kGenerous just bounds a failing run.
constexpr auto kStillWaiting = std::chrono::milliseconds(100);
constexpr auto kGenerous = std::chrono::seconds(10);

TEST(EventFlowGateTest, AtTheLimitTheSourceWaitsUntilHalfOfTheEventsAreReleased)
{
    sp<EventFlowGate> gate(new EventFlowGate("test", 4));
    std::vector<sp<Event>> held;
    for (const char *sender : {"a", "b", "c", "d"}) {
        held.push_back(gate->NewEvent(sender));
    }
    EXPECT_EQ(gate->InFlight(), 4u);
    EXPECT_EQ(held[1]->sender, "b");

    auto next = std::async(std::launch::async, [&] { return gate->NewEvent("e"); });
    EXPECT_EQ(next.wait_for(kStillWaiting), std::future_status::timeout);
    held[0].clear();
    // A copy of the pointer keeps the event counted; only the last holder releases it.
    sp<Event> copy = held[1];
    held[1].clear();
    EXPECT_EQ(next.wait_for(kStillWaiting), std::future_status::timeout);
    EXPECT_EQ(gate->InFlight(), 3u);
    // Takes the count from 3 to 2, half of the limit of 4, which lets the waiter in; its own event
    // makes it 3 again.
    copy.clear();
    ASSERT_EQ(next.wait_for(kGenerous), std::future_status::ready);
    sp<Event> event = next.get();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->sender, "e");
    EXPECT_EQ(gate->InFlight(), 3u);
    EXPECT_EQ(gate->WaitCount(), 1u);
    // Below the limit nothing waits.
    EXPECT_NE(gate->NewEvent("f"), nullptr);
    EXPECT_EQ(gate->WaitCount(), 1u);
}

TEST(EventFlowGateTest, EventsReleasedOnALoopThreadMakeRoom)
{
    sp<EventFlowGate> gate(new EventFlowGate("test", 4));
    sp<EventLoop> loop(new EventLoop("flow"));
    loop->StartLoop();
    for (int i = 0; i < 1000; i++) {
        sp<Event> event = gate->NewEvent("source");
        ASSERT_NE(event, nullptr);
        loop->AddTask([event] { (void)event->eventId; }, 0, false);
        ASSERT_LE(gate->InFlight(), 4u);
    }
    loop->StopLoop();
    // Each task owns its event through the capture, so the count reaches 0 only once the loop has
    // let go of its tasks.
    loop.clear();
    EXPECT_EQ(gate->InFlight(), 0u);
}

TEST(EventFlowGateTest, StopEndsAWaitAndRefusesLaterEvents)
{
    sp<EventFlowGate> gate(new EventFlowGate("test", 1));
    sp<Event> held = gate->NewEvent("a");
    auto waiting = std::async(std::launch::async, [&] { return gate->NewEvent("b"); });
    EXPECT_EQ(waiting.wait_for(kStillWaiting), std::future_status::timeout);
    gate->Stop();
    ASSERT_EQ(waiting.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);
    // With the slot free again, only the stop can explain the refusal of c.
    held.clear();
    EXPECT_EQ(gate->NewEvent("c"), nullptr);
    EXPECT_EQ(gate->InFlight(), 0u);
}

}  // namespace
