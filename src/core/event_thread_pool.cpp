#include "core/event_thread_pool.h"

#include <chrono>

#include "os/log.h"
#include "utils/thread_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr uint64_t kMicrosPerSecond = 1000000ULL;
// Priority of the placeholder that an empty queue yields.
constexpr uint8_t kPlaceholderPriority = 50;

}  // namespace

EventThreadPool::EventThreadPool(int32_t maxThreads, const std::string &name)
    : maxThreads(maxThreads), name(name)
{
    threads.reserve(maxThreads > 0 ? static_cast<size_t>(maxThreads) : 0);
}

EventThreadPool::~EventThreadPool()
{
    Stop();
    std::lock_guard<std::mutex> lock(mutex);
    queue = std::priority_queue<TaskEvent, std::deque<TaskEvent>>();
}

void EventThreadPool::StartWorkerLocked()
{
    threads.emplace_back([this] { TaskCallback(); });
    threadCount++;
}

void EventThreadPool::Start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (isRunning.load() || stopped) {
        return;
    }
    isRunning.store(true);
    if (maxThreads < 2) {
        return;
    }
    for (int32_t i = 0; i < maxThreads / 2; i++) {
        StartWorkerLocked();
    }
}

void EventThreadPool::Stop()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!isRunning.load()) {
            return;
        }
        isRunning.store(false);
        stopped = true;
        condition.notify_all();
        workers.swap(threads);
    }
    for (auto &worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // a task stopping its own pool cannot wait for itself
        } else if (worker.joinable()) {
            worker.join();
        }
    }
}

void EventThreadPool::AddTask(const std::function<void()> &task, const std::string &taskName,
                              uint64_t delay, uint8_t priority)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t now = TimeUtil::GetTimestampUS();
    TaskEvent item;
    item.priority = priority;
    item.targetTime = now + delay * kMicrosPerSecond;
    item.task = task;
    item.name = taskName;
    item.enqueueTime = TimeUtil::GetNanoSecondSinceSystemStart();
    queue.push(std::move(item));

    if (isRunning.load() && busyCount.load() == threadCount && threadCount < maxThreads &&
        queue.size() > kPoolGrowQueueSize && queue.top().targetTime + kPoolGrowLateUs < now) {
        StartWorkerLocked();
    }
    condition.notify_all();
    if (queue.size() > kPoolWarnQueueSize) {
        ALOGW("%s %s AddTask. runTask size is %zd", __func__, name.c_str(), queue.size());
    }
}

TaskEvent EventThreadPool::ObtainTask(uint64_t &dueTime)
{
    if (!queue.empty()) {
        dueTime = queue.top().targetTime;
        return queue.top();
    }
    TaskEvent placeholder;
    placeholder.name = "nullptr";
    placeholder.priority = kPlaceholderPriority;
    dueTime = UINT64_MAX;
    return placeholder;
}

void EventThreadPool::TaskCallback()
{
    std::string workerName =
        (name.size() >= kPoolNameCutFrom ? name.substr(0, kPoolNameKeep) : name) + "@" +
        std::to_string(ThreadUtil::GetTid());
    ThreadUtil::SetThreadDescription(workerName);
    while (isRunning.load()) {
        TaskEvent item;
        {
            std::unique_lock<std::mutex> lock(mutex);
            uint64_t dueTime = 0;
            item = ObtainTask(dueTime);
            if (!isRunning.load()) {
                break;
            }
            if (dueTime == UINT64_MAX) {
                condition.wait(lock);
                continue;
            }
            uint64_t now = TimeUtil::GetTimestampUS();
            if (dueTime > now) {
                condition.wait_for(lock, std::chrono::microseconds(dueTime - now));
                continue;
            }
            queue.pop();
            if (!item.task) {
                ALOGW("%s task == nullptr. %s runTask size is %zd", __func__, workerName.c_str(),
                      queue.size());
                continue;
            }
            ThreadUtil::SetThreadDescription(item.name);
        }
        busyCount.fetch_add(1);
        ALOGD("%s start execute task", item.name.c_str());
        uint64_t start = TimeUtil::GetNanoSecondSinceSystemStart();
        item.task();
        busyCount.fetch_sub(1);
        ALOGD("%s start execute task end duration %d ms", item.name.c_str(),
              static_cast<int>((TimeUtil::GetNanoSecondSinceSystemStart() - start) / 1000000));
        ThreadUtil::SetThreadDescription(workerName);
    }
    ALOGI("%s %s exit.", __func__, workerName.c_str());
}

int32_t EventThreadPool::GetThreadCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return threadCount;
}

size_t EventThreadPool::GetQueueSize()
{
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

}  // namespace Vantrix
}  // namespace android
