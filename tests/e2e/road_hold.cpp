// A plugin of the test build of the daemon that stands for a slow plugin on the fault road:
// while the file "hold" exists in the work directory it keeps the event it was given (and so
// the whole road) waiting. It counts the events it passed and those that came out of the
// order of their event numbers; its dump prints "received N out_of_order M".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/plugin_factory.h"
#include "os/unique_fd.h"

namespace android {
namespace Vantrix {
namespace {

// How often a held event looks at the file again.
constexpr auto kHoldPoll = std::chrono::milliseconds(5);

class RoadHold : public Plugin {
  public:
    void OnLoad() override { SetVersion(GetName() + "-1.0"); }
    EVENT_RET OnEvent(sp<Event> &event) override
    {
        if (GetPluginContext() != nullptr) {
            const std::string hold = GetPluginContext()->GetWorkDir() + "hold";
            while (access(hold.c_str(), F_OK) == 0) {
                std::this_thread::sleep_for(kHoldPoll);
            }
        }
        if (last != 0 && event->eventId != last + 1) {
            outOfOrder++;
        }
        last = event->eventId;
        received++;
        return RET_CONTINUE;
    }
    void Dump(int fd, const std::vector<std::string> & /*args*/) override
    {
        std::string text = "received " + std::to_string(received.load()) + " out_of_order " +
                           std::to_string(outOfOrder.load()) + "\n";
        ssize_t ignored = write(fd, text.data(), text.size());
        (void)ignored;
    }

  private:
    uint32_t last = 0;  // the handling loop's thread only
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> outOfOrder{0};
};

PluginFactory::Register<RoadHold> gRoadHold("RoadHold");

}  // namespace
}  // namespace Vantrix
}  // namespace android
