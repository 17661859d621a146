// The event source of the kernel event node: reads one record per read, turns it into an
// event and publishes it into the first of its pipelines that accepts it. At most
// kRadiatorMaxEventsInFlight of its events are alive at once: beyond that it waits before
// reading on, and the node holds the records meanwhile. Its read loop occupies the loop it
// is started on; OnUnload (any thread) ends the loop. It counts the records it read, refused
// as invalid or found cut, the events it made and those no pipeline took.
#ifndef VANTRIX_SOURCES_EVENT_RADIATOR_H
#define VANTRIX_SOURCES_EVENT_RADIATOR_H

#include <atomic>
#include <string>

#include "core/event_flow_gate.h"
#include "core/event_source.h"
#include "core/event_stats.h"
#include "os/unique_fd.h"

namespace android {
namespace Vantrix {

// The kernel event node.
inline constexpr const char *kEventNodePath = "/dev/zuev";
// At most this many bytes are read per record; the buffer keeps one more for the zero.
inline constexpr size_t kRadiatorReadSize = 4096;
// What one wait watches: the node and the stop signal.
inline constexpr int kRadiatorWatched = 2;
// How long a node that failed or hung up rests before it is opened again.
inline constexpr int kRadiatorReopenMs = 1000;
// Events of the node alive at once at most (queued on the plugins' loops or being handled):
// enough for a burst to share its commits, and with records of at most 4 KiB well under
// 4 MiB however fast the node is written.
inline constexpr size_t kRadiatorMaxEventsInFlight = 512;

class EventRadiator : public EventSource {
  public:
    EventRadiator();
    ~EventRadiator() override;

    void OnLoad() override;
    void OnUnload() override;
    void StartEventSource() override;
    // Scans one record ("EventId %d -t %lu -paraList %s") and publishes its event.
    void ParseEvent(const char *data);

  private:
    // Waits up to timeoutMs for OnUnload; true when the source is stopped.
    bool WaitForStop(int timeoutMs);
    // A wait set holding the node and the stop signal; not valid (and reported) on failure.
    UniqueFd WatchNode(int node);

    // Declared before the gate, whose wait counter follows them in the dump.
    EventStats::Counter &recordsRead;
    EventStats::Counter &recordsInvalid;
    EventStats::Counter &recordsCut;
    EventStats::Counter &eventsMade;
    EventStats::Counter &eventsUnrouted;

    std::atomic<bool> isStopped{false};
    // Ends a wait that no record would end.
    UniqueFd stopFd;
    const sp<EventFlowGate> flowGate;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_SOURCES_EVENT_RADIATOR_H
