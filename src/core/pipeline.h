// An ordered chain of plugins. An event passes plugin by plugin, crossing to another thread
// only where the configured loop changes; after the last plugin the listeners are told. A
// plugin may take its step over (PipelineStep) and move the event on itself later.
// It counts the events that enter, those a plugin ended and those that went all the way, so
// that entered = completed + ended by each plugin + those still on their way.
// Any thread may hand an event in or register a listener.
#ifndef VANTRIX_CORE_PIPELINE_H
#define VANTRIX_CORE_PIPELINE_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/event_stats.h"
#include "core/pipeline_step.h"
#include "core/plugin.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

// The names of a pipeline's counters; "ended." is followed by the plugin's name.
inline constexpr const char *kStatEntered = "entered";
inline constexpr const char *kStatCompleted = "completed";
inline constexpr const char *kStatEndedPrefix = "ended.";
inline constexpr const char *kStatRefused = "refused";
// Events handed to a pipeline name that the configuration does not define.
inline constexpr const char *kStatNotConfigured = "notConfigured";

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
    // Counts an event offered to the pipeline that its first plugin did not accept.
    void CountRefused() { refused.Add(); }

    // The step that `plugin` is running on this thread, now held (see PipelineStep).
    static PipelineStep HoldStep(const Plugin *plugin);
    // Moves the event on after plugin `index` returned `result`: the next plugin, or the
    // listeners after the last; RET_FAIL (and RET_STOP before the last) ends it there.
    void Continue(const sp<Event> &event, uint32_t index, EVENT_RET result);
    // Counts a held step that was dropped without being resumed as ended by its plugin.
    void EndHeldStep(uint32_t index);

    const std::string &GetName() const { return name; }
    const std::vector<sp<Plugin>> &GetPlugins() const { return plugins; }

  private:
    void NotifyListeners(const sp<Event> &event);

    // Constant after construction.
    const std::string name;
    const std::vector<sp<Plugin>> plugins;
    EventStats::Counter &entered;
    EventStats::Counter &completed;
    EventStats::Counter &refused;
    std::vector<EventStats::Counter *> endedBy;  // by the plugin's place in the chain

    Mutex mutex;
    std::set<sp<Plugin>> listeners GUARDED_BY(mutex);  // ordered by identity
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PIPELINE_H
