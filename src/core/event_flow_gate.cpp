/*
 * Counts the living events of one source and makes its thread wait when the count reaches the
 * limit. NewEvent takes a place and hands out an event whose destructor gives it back through
 * Release, on whichever thread drops the last reference. With a limit of 8 the source stops at 8
 * and goes on at 4.
 */
#include "core/event_flow_gate.h"

#include "os/log.h"

namespace android {
namespace Vantrix {

// An event that gives its place back to the gate when the last holder lets it go.
class EventFlowGate::CountedEvent : public Event {
  public:
    CountedEvent(const std::string &sender, const sp<EventFlowGate> &gate)
        : Event(sender), gate(gate)
    {
    }
    CountedEvent(const CountedEvent &) = delete;
    CountedEvent &operator=(const CountedEvent &) = delete;
    ~CountedEvent() override { gate->Release(); }

  private:
    // A strong reference: the gate outlives the events it made, so the destructor can call Release
    // even after the source let the gate go.
    const sp<EventFlowGate> gate;
};

EventFlowGate::EventFlowGate(const std::string &name, size_t limit)
    : name(name),
      limit(limit > 0 ? limit : 1),
      resumeAt(this->limit / 2),
      waitStat(EventStats::GetInstance().Find(EventStats::Kind::SOURCE, name, kStatFlowWaits))
{
}

EventFlowGate::~EventFlowGate() = default;

sp<Event> EventFlowGate::NewEvent(const std::string &sender)
{
    {
        MutexLock lock(mutex);
        if (inFlight >= limit && !stopped) {
            waits++;
            waitStat.Add();
            waiting = true;
            const auto stallAt = std::chrono::steady_clock::now() + kFlowStallReport;
            bool reported = false;
            // A wake that finds neither flag changed goes back to waiting. After the one warning
            // the wait has no deadline.
            while (waiting && !stopped) {
                if (reported) {
                    room.Wait(lock);
                } else if (!room.WaitUntil(lock, stallAt) && waiting && !stopped) {
                    ALOGW("%s %s: %zu events still in flight after %lds, reading waits", __func__,
                          name.c_str(), inFlight, static_cast<long>(kFlowStallReport.count()));
                    reported = true;
                }
            }
            waiting = false;
        }
        // Tested after the wait too, since Stop may have ended it; no place is taken then.
        if (stopped) {
            return nullptr;
        }
        inFlight++;
    }
    return new CountedEvent(sender, this);
}

void EventFlowGate::Stop()
{
    MutexLock lock(mutex);
    stopped = true;
    room.NotifyAll();
}

void EventFlowGate::Release()
{
    MutexLock lock(mutex);
    if (inFlight > 0) {
        inFlight--;
    }
    if (waiting && inFlight <= resumeAt) {
        // Cleared here so that further releases do not notify again for the same wait.
        waiting = false;
        room.NotifyOne();
    }
}

size_t EventFlowGate::InFlight() const
{
    MutexLock lock(mutex);
    return inFlight;
}

uint64_t EventFlowGate::WaitCount() const
{
    MutexLock lock(mutex);
    return waits;
}

}  // namespace Vantrix
}  // namespace android
