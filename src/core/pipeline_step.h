// A pipeline step that its plugin has taken over: the plugin's OnEvent has returned, but the
// pipeline does not move the event on; the plugin does, later, once what the event has to wait
// for has happened (the storage plugin: the commit that holds the event's rows). Until then
// the event counts as in flight in its pipeline and stays alive. Taken on the thread that runs
// the step; resumed from any thread, once.
#ifndef VANTRIX_CORE_PIPELINE_STEP_H
#define VANTRIX_CORE_PIPELINE_STEP_H

#include <cstdint>

#include "core/event.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class Pipeline;
class Plugin;

class PipelineStep {
  public:
    PipelineStep();
    // A step dropped without Resume ends its event there, counted as ended by its plugin.
    ~PipelineStep();
    PipelineStep(PipelineStep &&other) noexcept;
    PipelineStep &operator=(PipelineStep &&other) noexcept;
    PipelineStep(const PipelineStep &) = delete;
    PipelineStep &operator=(const PipelineStep &) = delete;

    // Takes over the step in which `plugin` is handling an event on this thread. Empty when
    // the plugin's OnEvent was not called by a pipeline (a post by name, a test): its result
    // then goes where it always goes.
    static PipelineStep Hold(const Plugin *plugin);

    bool IsHeld() const { return pipeline != nullptr; }
    // Moves the event on as the pipeline would have done had the plugin's OnEvent returned
    // `result` now: to the next plugin, or to the listeners after the last. Empties the step.
    void Resume(const sp<Event> &event, EVENT_RET result);

  private:
    PipelineStep(const sp<Pipeline> &pipeline, uint32_t index);
    friend class Pipeline;

    sp<Pipeline> pipeline;
    uint32_t index = 0;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PIPELINE_STEP_H
