/*
 * Runs queued tasks on worker threads that share one State with the pool object. AddTask queues a
 * task under the mutex, may add a worker and wakes the waiting ones; TaskCallback, the body of
 * each worker, looks at the top of the queue, waits until it is due, pops it and runs it with the
 * mutex released. Tasks may be queued before Start but run only after it, and Stop ends a running
 * pool for good: tasks still queued are not run.
 */
#include "core/event_thread_pool.h"

#include <algorithm>
#include <chrono>

#include "os/log.h"
#include "utils/thread_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

// Priority of the placeholder that an empty queue yields.
constexpr uint8_t kPlaceholderPriority = 50;

}  // namespace

EventThreadPool::EventThreadPool(int32_t maxThreads, const std::string &name)
    : state(std::make_shared<State>(maxThreads, name))
{
    state->threads.reserve(maxThreads > 0 ? static_cast<size_t>(maxThreads) : 0);
}

EventThreadPool::~EventThreadPool()
{
    Stop();
    MutexLock lock(state->mutex);
    // A worker detached by Stop still holds the state, so the queue is emptied here to let go of
    // what the tasks hold without waiting for that worker.
    state->queue = std::priority_queue<TaskEvent, std::deque<TaskEvent>>();
}

bool EventThreadPool::StartWorkerLocked()
{
    try {
        state->threads.emplace_back([shared = state] { TaskCallback(shared); });
    } catch (const std::exception &e) {
        ALOGE("%s %s cannot start a worker: %s", __func__, state->name.c_str(), e.what());
        return false;
    }
    state->threadCount++;
    return true;
}

void EventThreadPool::Start()
{
    MutexLock lock(state->mutex);
    if (state->isRunning.load() || state->stopped) {
        return;
    }
    state->isRunning.store(true);
    if (state->maxThreads < 2) {
        return;
    }
    // Half, rounded down: a limit of 5 starts 2 workers and leaves 3 for AddTask to add.
    for (int32_t i = 0; i < state->maxThreads / 2; i++) {
        if (!StartWorkerLocked()) {
            break;
        }
    }
}

void EventThreadPool::Stop()
{
    std::vector<std::thread> workers;
    {
        MutexLock lock(state->mutex);
        if (!state->isRunning.load()) {
            return;
        }
        state->isRunning.store(false);
        state->stopped = true;
        state->condition.NotifyAll();
        // Taken out under the lock but joined after it is released, because a waiting worker needs
        // the mutex to wake and see that the pool has stopped.
        workers.swap(state->threads);
    }
    for (auto &worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            // A task stopping its own pool cannot wait for itself; its worker holds the
            // state and ends when the task returns.
            worker.detach();
        } else if (worker.joinable()) {
            worker.join();
        }
    }
}

void EventThreadPool::AddTask(const std::function<void()> &task, const std::string &taskName,
                              uint64_t delay, uint8_t priority)
{
    MutexLock lock(state->mutex);
    uint64_t now = TimeUtil::GetTimestampUS();
    TaskEvent item;
    item.priority = priority;
    // A delay beyond what the clock counts makes a task that never comes due.
    item.targetTime = TimeUtil::AddSaturated(now, TimeUtil::SecondsToMicros(delay));
    item.task = task;
    item.name = taskName;
    item.enqueueTime = TimeUtil::GetNanoSecondSinceSystemStart();
    state->queue.push(std::move(item));
    state->deepestQueue.Raise(state->queue.size());

    // The new task is already counted, so growth needs at least six in the queue. With now at
    // 20000000, a top task due at 14000000 gives 19000000 and adds a worker; one due at 15000000
    // gives 20000000, which is not less than now, and adds none.
    if (state->isRunning.load() && state->busyCount.load() == state->threadCount &&
        state->threadCount < state->maxThreads && state->queue.size() > kPoolGrowQueueSize &&
        TimeUtil::AddSaturated(state->queue.top().targetTime, kPoolGrowLateUs) < now) {
        StartWorkerLocked();
    }
    state->condition.NotifyAll();
    if (state->queue.size() > kPoolWarnQueueSize) {
        ALOGW("%s %s AddTask. runTask size is %zd", __func__, state->name.c_str(),
              state->queue.size());
    }
}

// Returns a copy and leaves the task in the queue; TaskCallback pops it under the same lock once
// it is due. A dueTime of UINT64_MAX stands for an empty queue as well as for a task that never
// comes due.
TaskEvent EventThreadPool::ObtainTask(State &state, uint64_t &dueTime)
{
    if (!state.queue.empty()) {
        dueTime = state.queue.top().targetTime;
        return state.queue.top();
    }
    TaskEvent placeholder;
    placeholder.name = "nullptr";
    placeholder.priority = kPlaceholderPriority;
    dueTime = UINT64_MAX;
    return placeholder;
}

void EventThreadPool::TaskCallback(const std::shared_ptr<State> &state)
{
    const std::string &name = state->name;
    // A name of 10 characters stays whole, while "threadpool1" with 11 becomes "threadpoo" before
    // the "@".
    std::string workerName =
        (name.size() >= kPoolNameCutFrom ? name.substr(0, kPoolNameKeep) : name) + "@" +
        std::to_string(ThreadUtil::GetTid());
    ThreadUtil::SetThreadDescription(workerName);
    while (state->isRunning.load()) {
        TaskEvent item;
        {
            MutexLock lock(state->mutex);
            uint64_t dueTime = 0;
            item = ObtainTask(*state, dueTime);
            // Checked again under the mutex, under which Stop clears the flag and notifies;
            // without this a worker could start waiting after the notification and Stop could wait
            // for it forever.
            if (!state->isRunning.load()) {
                break;
            }
            if (dueTime == UINT64_MAX) {
                // No task, or only tasks that never come due: wait for the next addition.
                state->condition.Wait(lock);
                continue;
            }
            uint64_t now = TimeUtil::GetTimestampUS();
            if (dueTime > now) {
                state->condition.WaitFor(
                    lock, std::chrono::microseconds(std::min(dueTime - now, kPoolMaxWaitUs)));
                continue;
            }
            state->queue.pop();
            if (!item.task) {
                ALOGW("%s task == nullptr. %s runTask size is %zd", __func__, workerName.c_str(),
                      state->queue.size());
                continue;
            }
            ThreadUtil::SetThreadDescription(item.name);
        }
        state->busyCount.fetch_add(1);
        ALOGD("%s start execute task", item.name.c_str());
        uint64_t start = TimeUtil::GetNanoSecondSinceSystemStart();
        try {
            // An exception that left the thread's function would end the whole process.
            item.task();
        } catch (const std::exception &e) {
            ALOGE("%s task %s threw: %s", __func__, item.name.c_str(), e.what());
        } catch (...) {
            ALOGE("%s task %s threw", __func__, item.name.c_str());
        }
        item.task = nullptr;  // what the task holds goes now, not when the next one comes
        state->busyCount.fetch_sub(1);
        ALOGD("%s start execute task end duration %d ms", item.name.c_str(),
              static_cast<int>((TimeUtil::GetNanoSecondSinceSystemStart() - start) / 1000000));
        ThreadUtil::SetThreadDescription(workerName);
    }
    ALOGI("%s %s exit.", __func__, workerName.c_str());
}

int32_t EventThreadPool::GetThreadCount()
{
    MutexLock lock(state->mutex);
    return state->threadCount;
}

size_t EventThreadPool::GetQueueSize()
{
    MutexLock lock(state->mutex);
    return state->queue.size();
}

}  // namespace Vantrix
}  // namespace android
