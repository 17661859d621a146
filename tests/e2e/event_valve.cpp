// A plugin of the test build of the daemon that holds back every event it gets while the
// file "EventValve.hold" exists in the work directory, so that end-to-end tests can make
// the events of a source pile up as a flood does when the plugins cannot keep up.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/plugin.h"
#include "core/plugin_factory.h"

namespace android {
namespace Vantrix {
namespace {

// How often a held event looks at the file again.
constexpr auto kValvePoll = std::chrono::milliseconds(5);

class EventValve : public Plugin {
  public:
    void OnLoad() override { SetVersion(GetName() + "-1.0"); }
    EVENT_RET OnEvent(sp<Event> & /*event*/) override
    {
        if (GetPluginContext() == nullptr) {
            return RET_CONTINUE;
        }
        const std::string hold = GetPluginContext()->GetWorkDir() + "EventValve.hold";
        while (access(hold.c_str(), F_OK) == 0) {
            std::this_thread::sleep_for(kValvePoll);
        }
        return RET_CONTINUE;
    }
};

PluginFactory::Register<EventValve> gEventValve("EventValve");

}  // namespace
}  // namespace Vantrix
}  // namespace android
