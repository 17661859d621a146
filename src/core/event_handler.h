// Anything that can receive an event. OnEvent runs on whichever thread delivers the event:
// the handler's loop, a pipeline's thread or the broadcast loop.
#ifndef VANTRIX_CORE_EVENT_HANDLER_H
#define VANTRIX_CORE_EVENT_HANDLER_H

#include <string>

#include "core/event.h"
#include "os/ref_base.h"
#include "os/strong_pointer.h"

namespace android {
namespace Vantrix {

class EventHandler : public virtual RefBase {
  public:
    ~EventHandler() override = default;
    virtual EVENT_RET OnEvent(sp<Event> &event) = 0;
    virtual bool CanProcessEvent(sp<Event> /*event*/) { return true; }
    virtual std::string GetHandlerInfo() { return std::string(); }
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_HANDLER_H
