/*
 * Keeps one process-wide list of counters, each found by its kind, stage and name. Find searches
 * or extends the list under the mutex and hands out a reference, through which callers then count
 * without the lock. Snapshot and Get walk the same list under the mutex to read the values.
 */
#include "core/event_stats.h"

#include <ctime>

namespace android {
namespace Vantrix {

namespace {

constexpr EventStats::Kind kKindOrder[] = {EventStats::Kind::SOURCE, EventStats::Kind::PIPELINE,
                                           EventStats::Kind::PLUGIN, EventStats::Kind::LOOP,
                                           EventStats::Kind::POOL};

}  // namespace

EventStats::EventStats() : startTime(static_cast<int64_t>(time(nullptr))) {}

EventStats &EventStats::GetInstance()
{
    // Never destroyed: plugins and loops keep references to their counters until the
    // process ends, whatever order the static objects go in.
    static EventStats *instance = new EventStats();
    return *instance;
}

EventStats::Counter &EventStats::Find(Kind kind, const std::string &stage,
                                      const std::string &counter)
{
    MutexLock lock(mutex);
    for (Entry &entry : entries) {
        if (entry.kind == kind && entry.stage == stage && entry.name == counter) {
            return entry.counter;
        }
    }
    // Built in place, since an entry holds an atomic and can be neither copied nor moved. Adding
    // at the end of a deque leaves references to the entries already there valid.
    entries.emplace_back();
    Entry &made = entries.back();
    made.kind = kind;
    made.stage = stage;
    made.name = counter;
    return made.counter;
}

std::vector<EventStats::Stage> EventStats::Snapshot() const
{
    MutexLock lock(mutex);
    std::vector<Stage> stages;
    for (Kind kind : kKindOrder) {
        // Where this kind's stages begin. The search below starts here, so a loop and a pool that
        // share a name stay two stages.
        const size_t first = stages.size();
        for (const Entry &entry : entries) {
            if (entry.kind != kind) {
                continue;
            }
            Stage *stage = nullptr;
            for (size_t i = first; i < stages.size(); ++i) {
                if (stages[i].name == entry.stage) {
                    stage = &stages[i];
                    break;
                }
            }
            if (stage == nullptr) {
                stages.push_back(Stage{kind, entry.stage, {}});
                stage = &stages.back();
            }
            // The mutex does not stop counting: values may rise during the walk, so counters of
            // one stage need not stem from the same moment.
            stage->counters.emplace_back(entry.name, entry.counter.Get());
        }
    }
    return stages;
}

uint64_t EventStats::Get(Kind kind, const std::string &stage, const std::string &counter) const
{
    MutexLock lock(mutex);
    for (const Entry &entry : entries) {
        if (entry.kind == kind && entry.stage == stage && entry.name == counter) {
            return entry.counter.Get();
        }
    }
    return 0;
}

const char *EventStats::KindName(Kind kind)
{
    switch (kind) {
        case Kind::SOURCE:
            return "source";
        case Kind::PIPELINE:
            return "pipeline";
        case Kind::PLUGIN:
            return "plugin";
        case Kind::LOOP:
            return "loop";
        case Kind::POOL:
            return "pool";
    }
    return "stage";
}

}  // namespace Vantrix
}  // namespace android
