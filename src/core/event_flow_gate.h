// Flow control of one event source: at most a fixed number of the events it made are alive
// anywhere in the daemon (waiting on a loop, being handled, held by a task). The source's
// thread asks the gate for each new event; at the limit it waits until half of them are
// gone, so that a source faster than the plugins leaves its records where they come from (a
// kernel node holds them until they are read) instead of queueing them in memory without
// bound, and is woken once per half of the limit rather than once per event. Nothing is
// dropped. NewEvent: the source's thread; Stop and the release of events: any thread.
#ifndef VANTRIX_CORE_EVENT_FLOW_GATE_H
#define VANTRIX_CORE_EVENT_FLOW_GATE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/event.h"
#include "core/event_stats.h"
#include "os/mutex.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

// A wait for room longer than this is logged once: the plugins have stopped taking events.
inline constexpr std::chrono::seconds kFlowStallReport{10};
// The source's counter of the times it had to wait for room.
inline constexpr const char *kStatFlowWaits = "flowWaits";

class EventFlowGate : public virtual RefBase {
  public:
    // `limit` events at most alive at once; at least 1. The waits are counted in the stats
    // of the source `name`.
    EventFlowGate(const std::string &name, size_t limit);
    ~EventFlowGate() override;

    // A new event from `sender`, counted until it is destroyed. When `limit` events are
    // alive, waits until no more than half of them are. Null once Stop was called.
    sp<Event> NewEvent(const std::string &sender);
    // Ends every wait, now and later.
    void Stop();

    size_t InFlight() const;
    // How many times NewEvent had to wait for room.
    uint64_t WaitCount() const;

  private:
    class CountedEvent;
    void Release();

    // Constant after construction.
    const std::string name;
    const size_t limit;
    const size_t resumeAt;  // a waiting source goes on once no more events are alive
    EventStats::Counter &waitStat;

    mutable Mutex mutex;
    CondVar room;
    size_t inFlight GUARDED_BY(mutex) = 0;
    uint64_t waits GUARDED_BY(mutex) = 0;
    bool waiting GUARDED_BY(mutex) = false;  // the source waits for resumeAt
    bool stopped GUARDED_BY(mutex) = false;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_FLOW_GATE_H
