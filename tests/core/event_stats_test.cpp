// The registry of the loss accounting: counters found by name are shared, survive for the
// process, count from many threads without losing an addition, and are listed kind by kind
// in the order they were first asked for.
#include "core/event_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace android {
namespace Vantrix {
namespace {

using Kind = EventStats::Kind;

TEST(EventStatsTest, Find_SameNameSameCounter_OtherKindOrStageAnother)
{
    EventStats &stats = EventStats::GetInstance();
    EventStats::Counter &a = stats.Find(Kind::PLUGIN, "StatsTestSame", "hits");
    EventStats::Counter &b = stats.Find(Kind::PLUGIN, "StatsTestSame", "hits");
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &stats.Find(Kind::LOOP, "StatsTestSame", "hits"));
    EXPECT_NE(&a, &stats.Find(Kind::PLUGIN, "StatsTestOther", "hits"));
    // The counter outlives this test, so its starting value is noted first and only the growth of
    // 3 is checked.
    const uint64_t before = a.Get();
    b.Add(3);
    EXPECT_EQ(stats.Get(Kind::PLUGIN, "StatsTestSame", "hits"), before + 3);
    // Reading a name that was never passed to Find gives 0, so the result alone can't tell an
    // unknown counter from one that has counted nothing.
    EXPECT_EQ(stats.Get(Kind::PLUGIN, "StatsTestNever", "hits"), 0u);
}

TEST(EventStatsTest, Raise_KeepsTheLargestValue)
{
    EventStats::Counter &deepest =
        EventStats::GetInstance().Find(Kind::LOOP, "StatsTestRaise", kStatDeepestQueue);
    // Raise keeps a high-water mark instead of a sum: after 5 the smaller 2 changes nothing, and 9
    // then replaces 5.
    deepest.Raise(5);
    deepest.Raise(2);
    EXPECT_EQ(deepest.Get(), 5u);
    deepest.Raise(9);
    EXPECT_EQ(deepest.Get(), 9u);
}

TEST(EventStatsTest, AddFromManyThreads_LosesNothing)
{
    constexpr int kThreads = 4;
    constexpr int kAdds = 20000;
    EventStats::Counter &counter =
        EventStats::GetInstance().Find(Kind::SOURCE, "StatsTestThreads", "read");
    EventStats::Counter &deepest =
        EventStats::GetInstance().Find(Kind::POOL, "StatsTestThreads", kStatDeepestQueue);
    const uint64_t before = counter.Get();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter, &deepest, t] {
            for (int i = 0; i < kAdds; ++i) {
                counter.Add();
                // Thread t raises through t * 20000 up to t * 20000 + 19999, so the ranges don't
                // overlap and the peak is 3 * 20000 + 19999 = 79999, whichever thread finishes
                // last. Comparing and storing as two separate steps could let a smaller value
                // overwrite a larger one.
                deepest.Raise(static_cast<uint64_t>(t * kAdds + i));
            }
        });
    }
    // The joins come before the reads, so all 4 * 20000 = 80000 additions are done and visible
    // when the totals are compared.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter.Get(), before + kThreads * kAdds);
    EXPECT_EQ(deepest.Get(), static_cast<uint64_t>(kThreads * kAdds - 1));
}

TEST(EventStatsTest, Snapshot_KindByKindInFirstUseOrder)
{
    EventStats &stats = EventStats::GetInstance();
    // The kinds are mixed on purpose, and B comes before A and "second" before "first", so sorting
    // by name or listing purely by time of use would both give a different result from the
    // expected one.
    stats.Find(Kind::LOOP, "StatsTestOrderLoop", "deepestQueue");
    stats.Find(Kind::PLUGIN, "StatsTestOrderB", "second");
    stats.Find(Kind::SOURCE, "StatsTestOrderSource", "read");
    stats.Find(Kind::PLUGIN, "StatsTestOrderA", "only");
    stats.Find(Kind::PLUGIN, "StatsTestOrderB", "first").Add(7);
    std::vector<std::string> seen;
    for (const auto &stage : stats.Snapshot()) {
        // The process-wide registry may also hold stages from other tests. Searching backwards
        // from position 0 can match only at the start of the name, which makes this a prefix test.
        if (stage.name.rfind("StatsTestOrder", 0) != 0) {
            continue;
        }
        std::string line = std::string(EventStats::KindName(stage.kind)) + " " + stage.name + ":";
        for (const auto &[name, value] : stage.counters) {
            line += " " + name + "=" + std::to_string(value);
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "source StatsTestOrderSource: read=0",
                        "plugin StatsTestOrderB: second=0 first=7",
                        "plugin StatsTestOrderA: only=0",
                        "loop StatsTestOrderLoop: deepestQueue=0",
                    }));
}

}  // namespace
}  // namespace Vantrix
}  // namespace android
