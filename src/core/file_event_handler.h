// A descriptor watched by an event loop. OnFileEvent runs on the loop's thread whenever the
// descriptor is ready; returning 0 unregisters the handler.
#ifndef VANTRIX_CORE_FILE_EVENT_HANDLER_H
#define VANTRIX_CORE_FILE_EVENT_HANDLER_H

#include "os/looper.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class FileEventHandler : public virtual RefBase {
  public:
    virtual int OnFileEvent(int fd, int events) = 0;
    virtual int GetPollFd() = 0;
    virtual int GetPollEventType() { return Looper::EVENT_INPUT; }
    ~FileEventHandler() override = default;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_FILE_EVENT_HANDLER_H
