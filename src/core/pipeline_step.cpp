/*
 * Carries one held pipeline step as a strong pipeline reference and a plugin index, and settles it
 * once: Resume hands it to Continue, while destroying or overwriting a held step reports it
 * through EndHeldStep.
 */
#include "core/pipeline_step.h"

#include <utility>

#include "core/pipeline.h"

namespace android {
namespace Vantrix {

PipelineStep::PipelineStep() = default;

PipelineStep::PipelineStep(const sp<Pipeline> &pipeline, uint32_t index)
    : pipeline(pipeline), index(index)
{
}

PipelineStep::~PipelineStep()
{
    if (pipeline != nullptr) {
        pipeline->EndHeldStep(index);
    }
}

PipelineStep::PipelineStep(PipelineStep &&other) noexcept
    : pipeline(std::move(other.pipeline)), index(other.index)
{
    other.pipeline.clear();
}

PipelineStep &PipelineStep::operator=(PipelineStep &&other) noexcept
{
    if (this != &other) {
        if (pipeline != nullptr) {
            pipeline->EndHeldStep(index);
        }
        pipeline = std::move(other.pipeline);
        other.pipeline.clear();
        index = other.index;
    }
    return *this;
}

PipelineStep PipelineStep::Hold(const Plugin *plugin)
{
    return Pipeline::HoldStep(plugin);
}

void PipelineStep::Resume(const sp<Event> &event, EVENT_RET result)
{
    // The member is emptied before Continue runs, so the destructor does not also count the step
    // as ended, and a second Resume does nothing.
    sp<Pipeline> held = std::move(pipeline);
    pipeline.clear();
    if (held != nullptr) {
        held->Continue(event, index, result);
    }
}

}  // namespace Vantrix
}  // namespace android
