// The daemon's loss accounting: named counters, grouped by the stage of the event's road
// they count (a source, a pipeline, a plugin, a loop), that say since start what came in,
// what went on and what was refused, dropped or made to wait, and why. A stage takes its
// counters once (Find takes a lock) and bumps them on the event path with one relaxed
// atomic operation, no lock. Counters live for the whole process, so a reference to one
// never dangles. Any thread.
#ifndef VANTRIX_CORE_EVENT_STATS_H
#define VANTRIX_CORE_EVENT_STATS_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "os/mutex.h"

namespace android {
namespace Vantrix {

// The counter of the most items a loop or a worker pool ever had queued at once.
inline constexpr const char *kStatDeepestQueue = "deepestQueue";

class EventStats {
  public:
    // What a stage is; the dump lists stages kind by kind in this order, so that they read
    // in the order an event meets them.
    enum class Kind { SOURCE, PIPELINE, PLUGIN, LOOP, POOL };

    class Counter {
      public:
        void Add(uint64_t n = 1) { value.fetch_add(n, std::memory_order_relaxed); }
        // Keeps the largest value ever given (a gauge such as the deepest queue).
        void Raise(uint64_t candidate)
        {
            uint64_t seen = value.load(std::memory_order_relaxed);
            while (candidate > seen &&
                   !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
            }
        }
        uint64_t Get() const { return value.load(std::memory_order_relaxed); }

      private:
        std::atomic<uint64_t> value{0};
    };

    // One stage's counters as the dump shows them, in the order they were first asked for.
    struct Stage {
        Kind kind = Kind::PLUGIN;
        std::string name;
        std::vector<std::pair<std::string, uint64_t>> counters;
    };

    // The process's registry; created on first use and never destroyed.
    static EventStats &GetInstance();

    // The counter `counter` of the stage; made at 0 on first use. Stages of the same kind
    // and name share their counters (two loops of one name count as one).
    Counter &Find(Kind kind, const std::string &stage, const std::string &counter);
    // Every stage, kind by kind, each kind in the order its stages were first asked for.
    std::vector<Stage> Snapshot() const;
    // One counter's value, 0 when it was never asked for.
    uint64_t Get(Kind kind, const std::string &stage, const std::string &counter) const;
    // When the registry was made (seconds since the epoch): the start of "since start".
    int64_t GetStartTime() const { return startTime; }
    static const char *KindName(Kind kind);

  private:
    EventStats();

    struct Entry {
        Kind kind;
        std::string stage;
        std::string name;
        Counter counter;
    };

    const int64_t startTime;
    mutable Mutex mutex;
    // Guarded by mutex; a deque, so that entries never move once made.
    std::deque<Entry> entries GUARDED_BY(mutex);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_STATS_H
