// A named thread with a timed queue of handler events, plain tasks and synchronous events,
// which also serves descriptor handlers. Any thread may add work or handlers; all work runs
// on the loop thread, one item at a time, never under the loop's mutex.
#ifndef VANTRIX_CORE_EVENT_LOOP_H
#define VANTRIX_CORE_EVENT_LOOP_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/event_handler.h"
#include "core/event_stats.h"
#include "core/file_event_handler.h"
#include "core/loop_event.h"
#include "core/thread_impl.h"
#include "os/looper.h"
#include "os/mutex.h"
#include "os/strong_pointer.h"

namespace android {
namespace Vantrix {

// At most this many descriptor handlers per loop: the loop's poll set also holds its wake
// descriptor, and the phone's poll set is sized for 64.
inline constexpr size_t MAX_WATCHED_FDS = 63;
// Handlers that take at least this long are reported in the log.
inline constexpr uint64_t kSlowHandlerUs = 301000;
// A loop that passes events on in a run of pipeline steps wakes the next loops at the latest
// after this many steps or this long after the first pass it has not yet woken them for,
// and always before any other item and before it waits. In a burst each step would
// otherwise wake the next loop once (a system call on both sides and, on the phone, often an
// interrupt to the other core); so the next loop is woken once per run of steps, and a
// passed event waits for at most the steps that start within that time after it.
inline constexpr size_t kMaxStepsBeforeWake = 16;
inline constexpr uint64_t kMaxWakeDelayNs = 1000000;

class EventLoop : public virtual RefBase {
  public:
    explicit EventLoop(const std::string &name);
    ~EventLoop() override;

    void StartLoop();
    // Stops the thread and waits for it; pending items stay queued.
    void StopLoop();

    // Queues handler->OnEvent(event) after `delay` seconds; returns the item's creation
    // time, or -1 for an empty handler or event.
    int64_t AddEvent(const sp<EventHandler> &handler, const sp<Event> &event, uint64_t delay,
                     bool repeat);
    // Runs handler->OnEvent(event) on the loop thread and waits for it; true unless the
    // handler returned RET_FAIL. Called on the loop's own thread it runs the handler at once.
    bool AddEventWaitResult(const sp<EventHandler> &handler, const sp<Event> &event);
    int64_t AddTask(std::function<void()> task, uint64_t delay, bool repeat);
    // Queues a pipeline step (a task that runs one plugin on one event and returns). Called
    // from a pipeline step running on another loop, the wake of this loop is left to that
    // loop, which wakes it once for its run of steps; from anywhere else it is woken at once.
    void PassOnTask(std::function<void()> task);
    bool AddFileEventHandler(const std::string &name, const sp<FileEventHandler> &handler);
    void RemoveFileEventHandler(int fd);

    const std::string &GetName() const { return name; }
    // The loop whose thread is the calling thread, or null on any other thread.
    static EventLoop *Current();

    // The loop thread's body: runs every due item, then waits for the next one.
    void ProcessEventLoop();
    bool FetchNextEvent(uint64_t now, uint64_t &wait, LoopEvent &item);
    void ProcessEvent(LoopEvent &item);
    void ReEnqueueEvent(LoopEvent &item);
    static int OnFileEventReceiver(int fd, int events, void *data);

    // Queued items; for tests and the dump.
    size_t PendingCount();

  private:
    bool OnLoopThread();
    // Queues the item; true when the loop thread may be waiting (or about to wait) and must
    // be woken. While it runs items it looks at the queue again before it waits, so a wake
    // would only cost both threads a system call.
    bool Enqueue(LoopEvent &&item);
    // Wakes the loops whose wake a step of this loop left to it. Loop thread only.
    void WakeDeferred();

    // Constant after construction.
    const std::string name;
    const sp<Looper> looper;
    EventStats::Counter &deepestQueue;

    Mutex mutex;
    sp<ThreadImpl> thread GUARDED_BY(mutex);
    LoopEvent *currentEvent GUARDED_BY(mutex) = nullptr;
    // Set when the loop thread found nothing due and goes to wait; cleared when it takes an
    // item. Starts set, so that the first items always wake it.
    bool mayBeWaiting GUARDED_BY(mutex) = true;
    std::priority_queue<LoopEvent, std::deque<LoopEvent>> queue GUARDED_BY(mutex);
    std::map<int, sp<FileEventHandler>> fileHandlers GUARDED_BY(mutex);
    std::map<std::string, int> fileHandlerNames GUARDED_BY(mutex);

    // Loop thread only: the loops this loop's steps passed events to and has not yet woken,
    // how many steps ran since the first of them, and when that was.
    std::vector<sp<EventLoop>> deferredWakes;
    size_t stepsSinceDeferral = 0;
    uint64_t deferredSince = 0;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_LOOP_H
