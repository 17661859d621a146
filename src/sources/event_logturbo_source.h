// The event source of the exception-log node: waits for priority data, reads one record per
// wake-up and publishes it unchanged as event 902902. Its loop occupies the thread it is
// started on; OnUnload (any thread) stops the loop and releases the node. At most
// kLogturboMaxEventsInFlight of its events are alive at once: beyond that it waits before
// reading on, and the node holds the records.
#ifndef VANTRIX_SOURCES_EVENT_LOGTURBO_SOURCE_H
#define VANTRIX_SOURCES_EVENT_LOGTURBO_SOURCE_H

#include <atomic>
#include <string>

#include "core/event_flow_gate.h"
#include "core/event_source.h"
#include "core/event_stats.h"
#include "os/mutex.h"
#include "os/unique_fd.h"
#include "sources/file_monitor.h"

namespace android {
namespace Vantrix {

// A record is at most this many bytes; the buffer keeps one more for the zero.
inline constexpr size_t kLogturboReadSize = 1023;
// Events taken per wait.
inline constexpr int kLogturboMaxEvents = 64;
// How long a node that failed or hung up rests before it is opened again.
inline constexpr int kLogturboReopenMs = 1000;
// Events of the node alive at once at most (waiting for or in the analyzer): records of at
// most 1 KiB each keep them under 1 MiB however fast the node is written.
inline constexpr size_t kLogturboMaxEventsInFlight = 512;
// What threadLoop answers when the node failed or hung up.
inline constexpr int kLogturboHungUp = 1;

class EventLogturboSource : public EventSource {
  public:
    EventLogturboSource();
    ~EventLogturboSource() override;

    void OnLoad() override;
    void OnUnload() override;
    // Runs the source on the calling thread: -1 when the node cannot be opened or
    // registered, otherwise 0 once stopped. A node that fails or hangs up is opened again
    // after a rest.
    int StartSource();
    void StartEventSource() override { StartSource(); }
    // Reads records until stopped (0) or until the node fails or hangs up (kLogturboHungUp);
    // releases the node either way.
    int threadLoop();
    void ParseEvent(const std::string &text);

  private:
    EventStats::Counter &recordsRead;
    EventStats::Counter &recordsCut;
    EventStats::Counter &eventsMade;
    EventStats::Counter &eventsUnrouted;

    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> recordCount{0};  // records read, so a failure is reported once per run
    // Ends a wait that no record would end.
    UniqueFd stopFd;
    Mutex mutex;
    // Guarded by mutex: OnUnload releases them from another thread.
    int epollFd GUARDED_BY(mutex) = -1;
    int deviceFd GUARDED_BY(mutex) = -1;
    sp<FileMonitor> monitor GUARDED_BY(mutex);
    const sp<EventFlowGate> flowGate;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_SOURCES_EVENT_LOGTURBO_SOURCE_H
