// One task of a worker pool: a named callable due at a wall-clock time, with a priority
// that orders tasks due at the same time (smaller first). Used under the pool's mutex.
#ifndef VANTRIX_CORE_TASK_EVENT_H
#define VANTRIX_CORE_TASK_EVENT_H

#include <cstdint>
#include <functional>
#include <string>

namespace android {
namespace Vantrix {

struct TaskEvent {
    uint8_t priority = 0;
    uint64_t targetTime = 0;  // wall clock, microseconds
    std::function<void()> task;
    std::string name;
    uint64_t enqueueTime = 0;  // monotonic nanoseconds

    // The queue's top is the earliest due task, and among those the smallest priority.
    bool operator<(const TaskEvent &other) const
    {
        if (targetTime != other.targetTime) {
            return targetTime > other.targetTime;
        }
        return priority > other.priority;
    }
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_TASK_EVENT_H
