#include "core/event_listener.h"

namespace android {
namespace Vantrix {

void EventListener::AddListenerInfo(uint32_t type, const EventRange &range)
{
    std::lock_guard<std::mutex> lock(infoMutex);
    listenerInfo[type].insert(range);
}

bool EventListener::GetListenerInfo(uint32_t type, std::set<EventRange> &ranges)
{
    std::lock_guard<std::mutex> lock(infoMutex);
    auto it = listenerInfo.find(type);
    if (it == listenerInfo.end()) {
        return false;
    }
    ranges = it->second;
    return true;
}

}  // namespace Vantrix
}  // namespace android
