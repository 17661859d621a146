// The unordered dispatcher: on its loop "zu_unorder" it hands a broadcast event to every
// listener that registered the event's type and number, one after another. Listeners may
// register from any thread, also from inside their own callback.
#ifndef VANTRIX_CORE_EVENT_DISPATCHER_H
#define VANTRIX_CORE_EVENT_DISPATCHER_H

#include <list>

#include "core/event_listener.h"
#include "core/plugin.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class EventDispatcher : public Plugin {
  public:
    explicit EventDispatcher(uint32_t manageType = EVENT_MANAGE_UNORDERED);

    // RET_CONTINUE when delivered, RET_FAIL when unloaded or of another dispatch kind.
    EVENT_RET OnEvent(sp<Event> &event) override;
    void OnLoad() override;
    void OnUnload() override;
    void Dump(int fd, const std::vector<std::string> &args) override;

    void PostUnOrderedEvent(sp<Event> event);
    bool IsEventListened(sp<Event> event, sp<EventListener> listener);
    void RegisterListener(sp<EventListener> listener);

  private:
    const uint32_t manageType;
    Mutex mutex;
    bool isUnloaded GUARDED_BY(mutex) = false;
    std::list<sp<EventListener>> listeners GUARDED_BY(mutex);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_DISPATCHER_H
