#include "core/event_flow_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/event_loop.h"

namespace {

using android::sp;
using namespace android::Vantrix;

constexpr auto kStillWaiting = std::chrono::milliseconds(100);
constexpr auto kGenerous = std::chrono::seconds(10);

TEST(EventFlowGateTest, TheSourceWaitsAtTheLimitAndGoesOnWhenAnEventIsReleased)
{
    sp<EventFlowGate> gate(new EventFlowGate("test", 2));
    std::vector<sp<Event>> held = {gate->NewEvent("a"), gate->NewEvent("b")};
    EXPECT_EQ(gate->InFlight(), 2u);
    EXPECT_EQ(held[1]->sender, "b");

    auto third = std::async(std::launch::async, [&] { return gate->NewEvent("c"); });
    EXPECT_EQ(third.wait_for(kStillWaiting), std::future_status::timeout);
    // A copy of the pointer keeps the event counted; only the last holder releases it.
    sp<Event> copy = held[0];
    held[0].clear();
    EXPECT_EQ(third.wait_for(kStillWaiting), std::future_status::timeout);
    copy.clear();
    ASSERT_EQ(third.wait_for(kGenerous), std::future_status::ready);
    sp<Event> event = third.get();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->sender, "c");
    EXPECT_EQ(gate->InFlight(), 2u);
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
    held.clear();
    EXPECT_EQ(gate->NewEvent("c"), nullptr);
    EXPECT_EQ(gate->InFlight(), 0u);
}

}  // namespace
