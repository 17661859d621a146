// Receiver of unordered (broadcast) events: it names the event types and number ranges it
// wants. Ranges may be added while broadcasts are read on the dispatch loop; OnUnorderedEvent
// runs on the dispatch loop.
#ifndef VANTRIX_CORE_EVENT_LISTENER_H
#define VANTRIX_CORE_EVENT_LISTENER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/event.h"
#include "core/event_range.h"
#include "os/mutex.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class EventListener : public virtual RefBase {
  public:
    ~EventListener() override = default;
    virtual bool OnOrderedEvent(sp<Event> /*event*/) { return false; }
    virtual void OnUnorderedEvent(sp<Event> event) = 0;
    virtual std::string GetListenerName() = 0;

    // Adds the range to the set of the type; a range overlapping one already there is
    // not added.
    void AddListenerInfo(uint32_t type, const EventRange &range);
    // False when the type has no set; otherwise replaces `ranges` with a copy.
    bool GetListenerInfo(uint32_t type, std::set<EventRange> &ranges);

  private:
    Mutex infoMutex;
    std::map<uint32_t, std::set<EventRange>> listenerInfo GUARDED_BY(infoMutex);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_LISTENER_H
