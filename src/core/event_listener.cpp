#include "core/event_listener.h"

#include "os/log.h"

namespace android {
namespace Vantrix {

void EventListener::AddListenerInfo(uint32_t type, const EventRange &range)
{
    // An inverted range would break the ordering the set relies on.
    if (range.begin > range.end) {
        ALOGE("%s range %u-%u of type %u is inverted, ignored", __func__, range.begin, range.end,
              type);
        return;
    }
    MutexLock lock(infoMutex);
    listenerInfo[type].insert(range);
}

bool EventListener::GetListenerInfo(uint32_t type, std::set<EventRange> &ranges)
{
    MutexLock lock(infoMutex);
    auto it = listenerInfo.find(type);
    if (it == listenerInfo.end()) {
        return false;
    }
    ranges = it->second;
    return true;
}

}  // namespace Vantrix
}  // namespace android
