// An ordered chain of plugins. An event passes plugin by plugin, crossing to another thread
// only where the configured loop changes; after the last plugin the listeners are told.
// Any thread may hand an event in or register a listener.
#ifndef VANTRIX_CORE_PIPELINE_H
#define VANTRIX_CORE_PIPELINE_H

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/plugin.h"

namespace android {
namespace Vantrix {

class Pipeline : public virtual RefBase {
  public:
    Pipeline(const std::string &name, const std::vector<sp<Plugin>> &plugins);
    ~Pipeline() override;

    // The first plugin's opinion; false for an empty chain.
    bool CanProcessEvent(sp<Event> event);
    // Hands the event to plugin `index`, on its loop or at once on this thread.
    void ProcessPipeline(sp<Event> event, uint32_t index);
    // Runs plugin `index` and moves on by the result rules.
    void ProcessEvent(sp<Event> event, uint32_t index);
    void RegisterPluginListener(sp<Plugin> plugin);

    const std::string &GetName() const { return name; }
    const std::vector<sp<Plugin>> &GetPlugins() const { return plugins; }

  private:
    void NotifyListeners(const sp<Event> &event);

    // Constant after construction.
    const std::string name;
    const std::vector<sp<Plugin>> plugins;

    std::mutex mutex;
    std::set<sp<Plugin>> listeners;  // guarded by mutex; ordered by identity
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PIPELINE_H
