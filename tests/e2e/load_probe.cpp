// Plugins of the test build of the daemon that show how loading treats them: one whose
// OnLoad takes a long time, so that later plugins are loaded late, and a source that
// appends a line to "LoadProbe.loads" in the work directory each time it is loaded or
// started.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/event_source.h"
#include "core/plugin_factory.h"
#include "os/unique_fd.h"

namespace android {
namespace Vantrix {
namespace {

// Longer than the one-second delay the tests give a delayed plugin.
constexpr auto kSlowLoad = std::chrono::milliseconds(1500);

class SlowLoad : public Plugin {
  public:
    void OnLoad() override
    {
        SetVersion(GetName() + "-1.0");
        std::this_thread::sleep_for(kSlowLoad);
    }
};

class LoadProbe : public EventSource {
  public:
    void OnLoad() override
    {
        SetVersion(GetName() + "-1.0");
        Note("load");
    }
    void StartEventSource() override { Note("start"); }

  private:
    void Note(const std::string &what)
    {
        if (GetPluginContext() == nullptr) {
            return;
        }
        std::string path = GetPluginContext()->GetWorkDir() + "LoadProbe.loads";
        UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        std::string line = what + "\n";
        ssize_t ignored = write(out.get(), line.data(), line.size());
        (void)ignored;
    }
};

PluginFactory::Register<SlowLoad> gSlowLoad("SlowLoad");
PluginFactory::Register<LoadProbe> gLoadProbe("LoadProbe");

}  // namespace
}  // namespace Vantrix
}  // namespace android
