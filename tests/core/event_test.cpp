/*
 * Pins down how an event stores its data: the defaults of a new one, two separate string maps
 * chosen by a flag, and integers kept as text and parsed again on reading.
 */
#include <gtest/gtest.h>

#include "core/event.h"
#include "utils/time_util.h"

namespace {

using android::sp;
using android::Vantrix::Event;
using android::Vantrix::TimeUtil;

TEST(EventTest, NewEventHasCreationDefaults)
{
    // Clock readings on both sides of the constructor bracket the timestamp, so no exact time has
    // to be guessed.
    uint64_t before = TimeUtil::GetTimestampUS();
    sp<Event> event(new Event("EventRadiator"));
    uint64_t after = TimeUtil::GetTimestampUS();
    EXPECT_EQ(event->sender, "EventRadiator");
    EXPECT_EQ(event->type, 0u);
    EXPECT_EQ(event->manageType, 1u);
    EXPECT_EQ(event->eventId, 0u);
    EXPECT_EQ(event->happenTime, 0u);
    EXPECT_GE(event->timestamp, before);
    EXPECT_LE(event->timestamp, after);
}

TEST(EventTest, EachFlagSeesOnlyItsOwnMap)
{
    sp<Event> event(new Event("t"));
    event->SetValue("k", "values-text");
    event->SetValue("k", "params-text", true);
    EXPECT_EQ(event->GetValue("k"), "values-text");
    EXPECT_EQ(event->GetValue("k", true), "params-text");
    event->SetValue("k", "replaced");
    // Replacing a value keeps one entry, and the entry of the same name among the params is not
    // counted here.
    EXPECT_EQ(event->GetKeyValuePairs().size(), 1u);
    EXPECT_EQ(event->GetValue("k"), "replaced");
    EXPECT_EQ(event->GetValue("K"), "");
}

TEST(EventTest, EmptyKeyIsIgnored)
{
    sp<Event> event(new Event("t"));
    event->SetValue("", "x");
    event->SetValue("", 5, true);
    EXPECT_TRUE(event->values.empty());
    EXPECT_TRUE(event->params.empty());
}

TEST(EventTest, IntegerValues)
{
    sp<Event> event(new Event("t"));
    event->SetValue("neg", -42);
    event->SetValue("empty", "");
    event->SetValue("mixed", "12x");
    event->SetValue("zero", 0, true);
    // A missing key reads as -1, while empty text reads as 0 and "12x" as its leading 12. "neg"
    // was stored without the flag, so asking for it as a param gives -1, not -42.
    struct Case {
        const char *key;
        bool isParam;
        int32_t want;
    } cases[] = {
        {"absent", false, -1}, {"empty", false, 0}, {"mixed", false, 12},
        {"neg", false, -42},   {"zero", true, 0},   {"neg", true, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(event->GetIntValue(c.key, c.isParam), c.want) << c.key;
    }
    EXPECT_EQ(event->GetValue("neg"), "-42");
}

}  // namespace
