// One item of an event loop's queue: an event for a handler, a plain task or a synchronous
// event. Copies share the strong pointers and the packaged task. Used under the loop's
// mutex while queued and by the loop thread while it runs.
#ifndef VANTRIX_CORE_LOOP_EVENT_H
#define VANTRIX_CORE_LOOP_EVENT_H

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include "core/event.h"
#include "core/event_handler.h"

namespace android {
namespace Vantrix {

enum : uint32_t {
    LOOP_TASK_ASYNC = 0,  // event for a handler, or plain task
    LOOP_TASK_SYNC = 1,   // synchronous event whose caller waits for the result
};

struct LoopEvent {
    bool isRepeat = false;
    uint32_t taskType = LOOP_TASK_ASYNC;
    uint64_t interval = 0;     // nanoseconds; delay and repeat period
    uint64_t createTime = 0;   // monotonic nanoseconds
    uint64_t enqueueTime = 0;  // monotonic nanoseconds of the latest enqueue
    uint64_t targetTime = 0;   // monotonic nanoseconds at which the item is due
    // A pipeline step: it runs one plugin on one event and returns. While it runs, the loops
    // it passes the event on to are woken by this loop once for a run of steps (see
    // EventLoop::PassOnTask).
    bool isStep = false;
    sp<Event> event;
    sp<EventHandler> handler;
    std::function<void()> task;
    std::shared_ptr<std::packaged_task<EVENT_RET()>> syncTask;

    // The queue's top is the item due first.
    bool operator<(const LoopEvent &other) const { return targetTime > other.targetTime; }
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_LOOP_EVENT_H
