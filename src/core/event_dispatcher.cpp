/*
 * Filters broadcast events by type and number and calls the matching listeners in registration
 * order. OnEvent refuses after an unload and otherwise delivers on the calling thread, so it
 * returns once the chosen listeners have run. The mutex guards the flag and the list and is free
 * during the callbacks, which lets a listener register another one from inside its own.
 */
#include "core/event_dispatcher.h"

#include <set>
#include <vector>

#include "os/log.h"

namespace android {
namespace Vantrix {

EventDispatcher::EventDispatcher(uint32_t manageType) : manageType(manageType) {}

EVENT_RET EventDispatcher::OnEvent(sp<Event> &event)
{
    {
        MutexLock lock(mutex);
        if (isUnloaded) {
            return RET_FAIL;
        }
    }
    if (event != nullptr && event->manageType == manageType) {
        PostUnOrderedEvent(event);
        return RET_CONTINUE;
    }
    ALOGE("%s unsupported event manage type, %d", __func__,
          event != nullptr ? static_cast<int>(event->manageType) : -1);
    return RET_FAIL;
}

void EventDispatcher::PostUnOrderedEvent(sp<Event> event)
{
    // The walk works on a copy so that no two locks are held at once: a listener's own
    // range lock is taken while the dispatcher's is free.
    std::list<sp<EventListener>> registered;
    {
        MutexLock lock(mutex);
        registered = listeners;
    }
    // Listeners are all chosen before the first is called, so a range or listener added by a
    // callback counts from the next event on.
    std::vector<sp<EventListener>> chosen;
    for (const auto &listener : registered) {
        if (IsEventListened(event, listener)) {
            ALOGD("%s listener %s", __func__, listener->GetListenerName().c_str());
            chosen.push_back(listener);
        }
    }
    for (const auto &listener : chosen) {
        ALOGD("%s listener %s", __func__, listener->GetListenerName().c_str());
        listener->OnUnorderedEvent(event);
    }
}

bool EventDispatcher::IsEventListened(sp<Event> event, sp<EventListener> listener)
{
    if (event == nullptr || listener == nullptr) {
        return false;
    }
    std::set<EventRange> ranges;
    if (!listener->GetListenerInfo(event->type, ranges)) {
        ALOGD("%s get events not find size = %d", __func__, static_cast<int>(ranges.size()));
        return false;
    }
    for (const auto &range : ranges) {
        if (range.Contains(event->eventId)) {
            return true;
        }
    }
    return false;
}

void EventDispatcher::RegisterListener(sp<EventListener> listener)
{
    if (listener == nullptr) {
        return;
    }
    MutexLock lock(mutex);
    ALOGD("%s register listenr %s", __func__, listener->GetListenerName().c_str());
    // No check for duplicates: a listener registered twice gets each matching event twice.
    listeners.push_back(listener);
}

void EventDispatcher::OnLoad()
{
    MutexLock lock(mutex);
    isUnloaded = false;
}

void EventDispatcher::OnUnload()
{
    {
        MutexLock lock(mutex);
        if (isUnloaded) {
            return;
        }
        // Set before the loop is stopped, so events still arriving are refused. StopLoop is called
        // without the mutex because it joins the loop's thread, which may need that mutex in
        // OnEvent.
        isUnloaded = true;
    }
    sp<EventLoop> loop = GetLooper();
    if (loop != nullptr) {
        loop->StopLoop();
    }
}

void EventDispatcher::Dump(int /*fd*/, const std::vector<std::string> & /*args*/) {}

}  // namespace Vantrix
}  // namespace android
