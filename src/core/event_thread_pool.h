// Named tasks on a small set of worker threads, for work that must not hold up an event
// loop. Starts with half of its threads and grows one at a time while every worker is busy
// and due work is backing up. AddTask may be called from any thread; Start and Stop from
// one owner thread.
#ifndef VANTRIX_CORE_EVENT_THREAD_POOL_H
#define VANTRIX_CORE_EVENT_THREAD_POOL_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "core/event_stats.h"
#include "core/task_event.h"
#include "os/mutex.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

// A new worker is added only when more than this many tasks wait...
inline constexpr size_t kPoolGrowQueueSize = 5;
// ...and the oldest due task is this late (microseconds): a short burst needs no thread.
inline constexpr uint64_t kPoolGrowLateUs = 5000000;
// A worker waits at most this long for a task that is not yet due before it looks again: a
// longer span would overflow the clock arithmetic of the wait and end it at once.
inline constexpr uint64_t kPoolMaxWaitUs = 3600ULL * 1000000ULL;
// Above this many waiting tasks every addition is reported.
inline constexpr size_t kPoolWarnQueueSize = 1000;
// Pool names of this length or longer are cut to 9 characters in thread names, leaving
// room in the kernel's 15 bytes for "@" and the thread id.
inline constexpr size_t kPoolNameCutFrom = 11;
inline constexpr size_t kPoolNameKeep = 9;

class EventThreadPool : public virtual RefBase {
  public:
    EventThreadPool(int32_t maxThreads, const std::string &name);
    ~EventThreadPool() override;

    void Start();
    // Returns after every worker has ended; a running task completes first. Called from one
    // of the pool's own tasks, it waits for every other worker and lets its own end after
    // the task.
    void Stop();
    void AddTask(const std::function<void()> &task, const std::string &taskName, uint64_t delay,
                 uint8_t priority);

    int32_t GetThreadCount();
    size_t GetQueueSize();
    int32_t GetBusyCount() const { return state->busyCount.load(); }

  private:
    // What the workers use. Each worker holds it too, so that a worker left running by a
    // task that stopped or dropped its own pool never touches freed memory.
    struct State {
        State(int32_t maxThreads, const std::string &name)
            : maxThreads(maxThreads),
              name(name),
              deepestQueue(
                  EventStats::GetInstance().Find(EventStats::Kind::POOL, name, kStatDeepestQueue))
        {
        }

        // Constant after construction.
        const int32_t maxThreads;
        const std::string name;
        EventStats::Counter &deepestQueue;

        std::atomic<bool> isRunning{false};
        std::atomic<int32_t> busyCount{0};
        Mutex mutex;
        CondVar condition;
        int32_t threadCount GUARDED_BY(mutex) = 0;
        std::vector<std::thread> threads GUARDED_BY(mutex);
        std::priority_queue<TaskEvent, std::deque<TaskEvent>> queue GUARDED_BY(mutex);
        bool stopped GUARDED_BY(mutex) = false;
    };

    // Needs state->mutex held.
    static TaskEvent ObtainTask(State &state, uint64_t &dueTime) REQUIRES(state.mutex);
    static void TaskCallback(const std::shared_ptr<State> &state);
    // Needs state->mutex held; false when the system has no thread to give.
    bool StartWorkerLocked() REQUIRES(state->mutex);

    const std::shared_ptr<State> state;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_THREAD_POOL_H
