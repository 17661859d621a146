/*
 * Runs tasks and events on one thread in order of their due time and sleeps in the looper in
 * between. Adding an item pushes it under the mutex and wakes the looper only if the loop may be
 * asleep. Each pass of ProcessEventLoop runs what is due, puts repeating items back and polls
 * until the next due time; watched file descriptors are served from inside that poll. Pipeline
 * steps hold back the wakes they owe other loops, so a run of steps wakes each of them once.
 */
#include "core/event_loop.h"

#include <climits>
#include <utility>

#include "os/log.h"
#include "utils/thread_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

constexpr uint64_t kNanosPerMilli = 1000000ULL;
// Poll timeout when nothing is pending: wait until woken.
constexpr int kWaitForever = INT_MAX;

// The loop whose pipeline step runs on this thread, if any: passes from it defer their wake.
thread_local EventLoop *tStepLoop = nullptr;
// The loop whose thread this is, while it runs its items and waits.
thread_local EventLoop *tCurrentLoop = nullptr;

// Marks the calling thread as `loop`'s for one pass of the loop.
class ScopedCurrentLoop {
  public:
    explicit ScopedCurrentLoop(EventLoop *loop) { tCurrentLoop = loop; }
    // Touches the thread-local alone, so it still works when the pass has just destroyed the loop.
    ~ScopedCurrentLoop() { tCurrentLoop = nullptr; }
    ScopedCurrentLoop(const ScopedCurrentLoop &) = delete;
    ScopedCurrentLoop &operator=(const ScopedCurrentLoop &) = delete;
};

// An asynchronous item created now, due after `delay` seconds. A delay beyond what the clock
// counts makes an item that never comes due rather than one whose time wrapped round.
LoopEvent AsyncItem(uint64_t delay, bool repeat)
{
    LoopEvent item;
    item.isRepeat = repeat;
    item.taskType = LOOP_TASK_ASYNC;
    item.interval = TimeUtil::SecondsToNanos(delay);
    item.createTime = TimeUtil::GetNanoSecondSinceSystemStart();
    item.enqueueTime = item.createTime;
    item.targetTime = TimeUtil::AddSaturated(item.createTime, item.interval);
    return item;
}

}  // namespace

EventLoop::EventLoop(const std::string &name)
    : name(name),
      looper(new Looper(false)),
      deepestQueue(EventStats::GetInstance().Find(EventStats::Kind::LOOP, name, kStatDeepestQueue))
{
}

EventLoop::~EventLoop()
{
    ALOGD("%s name :%s exit", __func__, name.c_str());
    sp<ThreadImpl> running;
    {
        MutexLock lock(mutex);
        // Copied out so that the join below runs without the mutex: the loop's thread takes it for
        // each item and could not end otherwise.
        running = thread;
    }
    if (running != nullptr) {
        running->requestExit();
        looper->wake();
        running->join();  // returns at once when the last holder let go on this very thread
    }
    MutexLock lock(mutex);
    for (const auto &entry : fileHandlers) {
        // The looper holds a bare pointer to this loop for each descriptor, so these must go
        // before the loop does.
        looper->removeFd(entry.first);
    }
    fileHandlers.clear();
    fileHandlerNames.clear();
    // Destroying unrun synchronous items breaks their promises, which frees the callers blocked in
    // AddEventWaitResult.
    queue = std::priority_queue<LoopEvent, std::deque<LoopEvent>>();
}

void EventLoop::StartLoop()
{
    MutexLock lock(mutex);
    // StopLoop leaves `thread` set, so a second start is refused even after a stop.
    if (thread != nullptr) {
        ALOGE("%s name :%s thread already exist", __func__, name.c_str());
        return;
    }
    thread = new ThreadImpl(name, [this] { ProcessEventLoop(); });
    int ret = thread->run(name.c_str(), PRIORITY_DEFAULT, 0);
    ALOGI("%s %s, run ret=%d", __func__, name.c_str(), ret);
}

void EventLoop::StopLoop()
{
    sp<ThreadImpl> running;
    {
        MutexLock lock(mutex);
        running = thread;
    }
    if (running == nullptr) {
        return;
    }
    running->requestExit();
    // Comes after requestExit, so that a sleeping thread returns from its poll and finds the
    // request.
    looper->wake();
    running->join();
}

EventLoop *EventLoop::Current()
{
    return tCurrentLoop;
}

bool EventLoop::OnLoopThread()
{
    MutexLock lock(mutex);
    return thread != nullptr && thread->isRunning() && thread->getTid() == ThreadUtil::GetTid();
}

int64_t EventLoop::AddEvent(const sp<EventHandler> &handler, const sp<Event> &event, uint64_t delay,
                            bool repeat)
{
    if (handler == nullptr || event == nullptr) {
        ALOGE("%s handler or event is nullptr", __func__);
        return -1;
    }
    LoopEvent item = AsyncItem(delay, repeat);
    item.event = event;
    item.handler = handler;
    // Read before the item is moved away; it is also the value the caller gets back.
    const uint64_t createTime = item.createTime;
    if (Enqueue(std::move(item))) {
        looper->wake();
    }
    return static_cast<int64_t>(createTime);
}

int64_t EventLoop::AddTask(std::function<void()> task, uint64_t delay, bool repeat)
{
    LoopEvent item = AsyncItem(delay, repeat);
    item.task = std::move(task);
    const uint64_t createTime = item.createTime;
    if (Enqueue(std::move(item))) {
        looper->wake();
    }
    return static_cast<int64_t>(createTime);
}

void EventLoop::PassOnTask(std::function<void()> task)
{
    LoopEvent item = AsyncItem(0, false);
    item.isStep = true;
    item.task = std::move(task);
    // False means the target loop is awake and will look at its queue again before it sleeps, so
    // no wake is owed.
    if (!Enqueue(std::move(item))) {
        return;
    }
    EventLoop *caller = tStepLoop;
    if (caller == nullptr || caller == this) {
        looper->wake();
        return;
    }
    // One wake is enough for any number of items, because the woken loop runs everything that is
    // due. The list is touched only on the caller loop's own thread and needs no lock.
    for (const auto &loop : caller->deferredWakes) {
        if (loop.get() == this) {
            return;
        }
    }
    // The first held-back wake starts the step count and the clock that limit how long it may be
    // held.
    if (caller->deferredWakes.empty()) {
        caller->stepsSinceDeferral = 0;
        caller->deferredSince = TimeUtil::GetNanoSecondSinceSystemStart();
    }
    caller->deferredWakes.push_back(sp<EventLoop>(this));
}

void EventLoop::WakeDeferred()
{
    for (const auto &loop : deferredWakes) {
        loop->looper->wake();
    }
    deferredWakes.clear();
}

bool EventLoop::AddEventWaitResult(const sp<EventHandler> &handler, const sp<Event> &event)
{
    if (handler == nullptr || event == nullptr) {
        ALOGE("%s handler or event is nullptr", __func__);
        return false;
    }
    if (OnLoopThread()) {
        // Queuing would wait for an item that only this thread could run.
        sp<Event> target = event;
        try {
            return handler->OnEvent(target) != RET_FAIL;
        } catch (const std::exception &e) {
            ALOGE("%s %s sync event not run: %s", __func__, name.c_str(), e.what());
        } catch (...) {
            ALOGE("%s %s sync event not run", __func__, name.c_str());
        }
        return false;
    }
    // The packaged task carries the handler's result, or what it throws, to the waiting thread.
    auto syncTask = std::make_shared<std::packaged_task<EVENT_RET()>>([handler, event]() {
        sp<Event> target = event;
        return handler->OnEvent(target);
    });
    std::future<EVENT_RET> result = syncTask->get_future();
    if (tStepLoop != nullptr) {
        // The caller waits: what its steps passed on must not wait for it.
        tStepLoop->WakeDeferred();
    }
    LoopEvent item;
    item.taskType = LOOP_TASK_SYNC;
    item.createTime = TimeUtil::GetNanoSecondSinceSystemStart();
    item.enqueueTime = item.createTime;
    item.targetTime = item.createTime;
    item.event = event;
    item.handler = handler;
    // Moved, so that the item is the task's only owner: if it is dropped unrun, get() throws
    // instead of blocking forever.
    item.syncTask = std::move(syncTask);
    if (Enqueue(std::move(item))) {
        looper->wake();
    }
    try {
        return result.get() != RET_FAIL;
    } catch (const std::exception &e) {
        // The item was dropped unrun: the loop was destroyed, or the handler threw.
        ALOGE("%s %s sync event not run: %s", __func__, name.c_str(), e.what());
        return false;
    } catch (...) {
        ALOGE("%s %s sync event not run", __func__, name.c_str());
        return false;
    }
}

void EventLoop::ProcessEventLoop()
{
    // Keep the loop alive while its items run: a handler may drop the last outside
    // reference. When the loop is already being destroyed on another thread, that thread
    // is waiting for this one to end.
    if (!tryIncStrong(this)) {
        return;
    }
    ScopedCurrentLoop current(this);
    // The loop's own reference is given up before the poll, and a file callback may then drop the
    // last one. This keeps the Looper alive until pollOnce returns.
    sp<Looper> poller = looper;
    uint64_t wait = 0;
    bool waitSet = false;
    while (true) {
        // FetchNextEvent answers false for an empty queue too, so one lock per item does.
        uint64_t now = TimeUtil::GetNanoSecondSinceSystemStart();
        LoopEvent item;
        uint64_t due = 0;
        if (!FetchNextEvent(now, due, item)) {
            // Zero stands for an empty queue; an item not yet due leaves at least 1, as its time
            // is later than `now`.
            if (due != 0) {
                wait = due;
                waitSet = true;
            }
            break;
        }
        // Wakes are held back only through a run of steps. Any other item may take long, so they
        // go out before it, and the limits on count and age bound the delay within a long run.
        if (!deferredWakes.empty() &&
            (!item.isStep || ++stepsSinceDeferral >= kMaxStepsBeforeWake ||
             now - deferredSince >= kMaxWakeDelayNs)) {
            WakeDeferred();
        }
        uint64_t startUs = TimeUtil::GetTimestampUS();
        // Set for steps alone, so a PassOnTask from any other item wakes its target at once.
        // ProcessEvent keeps in what an item throws, so the reset below is reached.
        tStepLoop = item.isStep ? this : nullptr;
        ProcessEvent(item);
        tStepLoop = nullptr;
        uint64_t endUs = TimeUtil::GetTimestampUS();
        // The wall clock may be set back during the item; without the first test the unsigned
        // difference would wrap to a huge time.
        if (endUs >= startUs && endUs - startUs >= kSlowHandlerUs) {
            ALOGD("%s onevent name %s  consume time %dms", __func__, name.c_str(),
                  static_cast<int>((endUs - startUs) / 1000));
        }
        ReEnqueueEvent(item);
        MutexLock lock(mutex);
        // It points at the local `item`, which ends with this turn.
        currentEvent = nullptr;
    }
    // Must precede the poll: a loop whose wake is still held could sleep on with due work in its
    // queue.
    WakeDeferred();
    int timeoutMs = kWaitForever;
    if (waitSet) {
        // Rounded down, so the poll does not overshoot the due time: 2,500,000 ns gives 2 ms, and
        // the 500,000 ns then left give a timeout of 0 and another pass.
        uint64_t millis = wait / kNanosPerMilli;
        timeoutMs =
            millis >= static_cast<uint64_t>(kWaitForever) ? kWaitForever : static_cast<int>(millis);
    }
    // Once this is true no member may be touched.
    if (decStrongWasLast(this)) {
        return;  // destroyed on this thread; the thread ends with this pass
    }
    poller->pollOnce(timeoutMs);
}

bool EventLoop::Enqueue(LoopEvent &&item)
{
    MutexLock lock(mutex);
    queue.push(std::move(item));
    deepestQueue.Raise(queue.size());
    return mayBeWaiting;
}

bool EventLoop::FetchNextEvent(uint64_t now, uint64_t &wait, LoopEvent &item)
{
    MutexLock lock(mutex);
    if (queue.empty()) {
        // Set under the lock that found nothing to run, so whoever adds an item afterwards sees it
        // and wakes the looper. A wake that arrives before the poll begins makes that poll return
        // at once.
        mayBeWaiting = true;
        return false;
    }
    const LoopEvent &top = queue.top();
    if (top.targetTime > now) {
        wait = top.targetTime - now;
        mayBeWaiting = true;
        return false;
    }
    // From here on adders can skip the wake, since the queue is looked at again before the loop
    // sleeps.
    mayBeWaiting = false;
    // Moved out rather than copied: the top's due time, which pop() compares, stays.
    item = std::move(const_cast<LoopEvent &>(top));
    queue.pop();
    currentEvent = &item;
    return true;
}

void EventLoop::ProcessEvent(LoopEvent &item)
{
    if (item.taskType == LOOP_TASK_SYNC) {
        if (item.syncTask == nullptr) {
            ALOGW("%s Loop event not execute, no sync task %s", __func__, name.c_str());
            return;
        }
        (*item.syncTask)();
        return;
    }
    if (item.taskType == LOOP_TASK_ASYNC) {
        // Nobody waits for an asynchronous item: what it throws is logged here, and the
        // loop goes on with the next one.
        try {
            // A task takes precedence; handler and event are used only when there is none.
            if (item.task) {
                item.task();
            } else if (item.handler != nullptr && item.event != nullptr) {
                item.handler->OnEvent(item.event);
            } else {
                ALOGW("%s Loop event not execute, no task or handler %s", __func__, name.c_str());
            }
        } catch (const std::exception &e) {
            ALOGE("%s %s item threw: %s", __func__, name.c_str(), e.what());
        } catch (...) {
            ALOGE("%s %s item threw", __func__, name.c_str());
        }
        return;
    }
    ALOGW("%s unrecognized task type. %s", __func__, name.c_str());
}

void EventLoop::ReEnqueueEvent(LoopEvent &item)
{
    // A repeat with interval 0 runs just once: put back, it would be due at once each time and the
    // loop would never reach its poll.
    if (item.createTime == 0 || !item.isRepeat || item.interval == 0) {
        return;
    }
    item.enqueueTime = TimeUtil::GetNanoSecondSinceSystemStart();
    // Counted from the end of the run: with an interval of 10 s and a handler that takes 3 s, the
    // starts are about 13 s apart.
    item.targetTime = TimeUtil::AddSaturated(item.enqueueTime, item.interval);
    MutexLock lock(mutex);
    // Needs no wake, as this runs on the loop's thread, which fetches again next.
    queue.push(item);
}

bool EventLoop::AddFileEventHandler(const std::string &handlerName,
                                    const sp<FileEventHandler> &handler)
{
    {
        // Held until both maps are filled: a callback for the new descriptor takes the same mutex
        // and so cannot look it up too early.
        MutexLock lock(mutex);
        if (fileHandlers.size() >= MAX_WATCHED_FDS) {
            ALOGW("%s watched fds exceed MAX_WATCHED_FDS %s", __func__, name.c_str());
            return false;
        }
        if (fileHandlerNames.count(handlerName) != 0) {
            ALOGW("%s exist fd callback with same name %s", __func__, name.c_str());
            return false;
        }
        int fd = handler != nullptr ? handler->GetPollFd() : -1;
        if (fd <= 0) {
            ALOGW("%s Invalid poll fd, %s", __func__, name.c_str());
            return false;
        }
        if (looper->addFd(fd, 0, handler->GetPollEventType(), &EventLoop::OnFileEventReceiver,
                          this) != 1) {
            ALOGW("%s Invalid poll fd, %s", __func__, name.c_str());
            return false;
        }
        fileHandlerNames[handlerName] = fd;
        fileHandlers[fd] = handler;
        ALOGD("%s add fd %s %s fd=%d  loper =%p,fileHandler=%p", __func__, name.c_str(),
              handlerName.c_str(), fd, static_cast<void *>(this), handler.get());
    }
    looper->wake();
    return true;
}

void EventLoop::RemoveFileEventHandler(int fd)
{
    {
        MutexLock lock(mutex);
        auto it = fileHandlers.find(fd);
        if (it == fileHandlers.end()) {
            ALOGW("%s not find file event Handler %s", __func__, name.c_str());
            return;
        }
        fileHandlers.erase(it);
        // The name goes too, so that it can be registered again.
        for (auto nameIt = fileHandlerNames.begin(); nameIt != fileHandlerNames.end();) {
            if (nameIt->second == fd) {
                nameIt = fileHandlerNames.erase(nameIt);
            } else {
                ++nameIt;
            }
        }
        looper->removeFd(fd);
    }
    looper->wake();
}

int EventLoop::OnFileEventReceiver(int fd, int events, void *data)
{
    ALOGD("%s OnFileEventReceiver file handler fd=%d events=%d %p", __func__, fd, events, data);
    if (data == nullptr) {
        ALOGW("%s data is nullptr d=%d events=%d %p", __func__, fd, events, data);
        // Returning 0 makes the Looper drop the descriptor.
        return 0;
    }
    auto *loop = static_cast<EventLoop *>(data);
    if (!loop->tryIncStrong(loop)) {
        return 0;  // the loop is being destroyed
    }
    // Takes a reference of its own before the one from tryIncStrong is given back, so the loop
    // lives until this callback returns.
    sp<EventLoop> keep(loop);
    loop->decStrong(loop);
    sp<FileEventHandler> handler;
    {
        MutexLock lock(loop->mutex);
        auto it = loop->fileHandlers.find(fd);
        if (it == loop->fileHandlers.end()) {
            ALOGW("%s not find file handler %s", __func__, loop->name.c_str());
            return 0;
        }
        // Copied so that OnFileEvent runs without the mutex and may itself add or remove handlers.
        handler = it->second;
        ALOGD("%s find file handler fd=%d events=%d fileHandler=%p", __func__, fd, events,
              handler.get());
    }
    if (handler == nullptr) {
        ALOGW("%s find file handler is nullptr fd=%d events=%d fileHandler=%p", __func__, fd,
              events, handler.get());
        return 0;
    }
    // A handler that throws leaves this at 1 and stays registered.
    int stay = 1;
    try {
        stay = handler->OnFileEvent(fd, events);
    } catch (const std::exception &e) {
        ALOGE("%s file handler fd=%d threw: %s", __func__, fd, e.what());
    } catch (...) {
        ALOGE("%s file handler fd=%d threw", __func__, fd);
    }
    if (stay == 0) {
        loop->RemoveFileEventHandler(fd);
    }
    // When the handler asked to go, RemoveFileEventHandler has already taken the descriptor out,
    // so the Looper is not asked to do it again.
    return 1;
}

size_t EventLoop::PendingCount()
{
    MutexLock lock(mutex);
    // An item being run has left the queue and is not counted.
    return queue.size();
}

}  // namespace Vantrix
}  // namespace android
