/*
 * Takes an event through a list of plugins, one step each, and then to the listeners.
 * ProcessPipeline chooses the thread for a step, ProcessEvent runs the plugin, and Continue uses
 * its result to end the event, go back to ProcessPipeline for the next step or notify the
 * listeners. A plugin can interrupt this by calling HoldStep from within OnEvent; the frame kept
 * per thread tells HoldStep which step is running.
 */
#include "core/pipeline.h"

#include "os/log.h"
#include "os/trace.h"

namespace android {
namespace Vantrix {

namespace {

EventStats::Counter &PipelineCounter(const std::string &pipeline, const std::string &counter)
{
    return EventStats::GetInstance().Find(EventStats::Kind::PIPELINE, pipeline, counter);
}

// The pipeline steps running on this thread, innermost first: a plugin without a loop may
// hand an event to another pipeline, whose steps then run inside its own.
struct StepFrame {
    Pipeline *pipeline;
    uint32_t index;
    const Plugin *plugin;
    bool held;
    StepFrame *outer;
};
thread_local StepFrame *tStep = nullptr;

// Makes a frame the innermost while a plugin runs, whatever the plugin throws.
class ScopedStepFrame {
  public:
    explicit ScopedStepFrame(StepFrame &frame) : frame(frame)
    {
        frame.outer = tStep;
        tStep = &frame;
    }
    ~ScopedStepFrame() { tStep = frame.outer; }
    ScopedStepFrame(const ScopedStepFrame &) = delete;
    ScopedStepFrame &operator=(const ScopedStepFrame &) = delete;

  private:
    StepFrame &frame;
};

}  // namespace

Pipeline::Pipeline(const std::string &name, const std::vector<sp<Plugin>> &plugins)
    : name(name),
      plugins(plugins),
      entered(PipelineCounter(name, kStatEntered)),
      completed(PipelineCounter(name, kStatCompleted)),
      refused(PipelineCounter(name, kStatRefused))
{
    // Filled in step with plugins, so that one index serves both; a null plugin still gets an
    // entry, without which later indexes would shift.
    for (const auto &plugin : plugins) {
        std::string pluginName = plugin != nullptr ? plugin->GetName() : std::string();
        endedBy.push_back(&PipelineCounter(name, kStatEndedPrefix + pluginName));
    }
}

Pipeline::~Pipeline() = default;

bool Pipeline::CanProcessEvent(sp<Event> event)
{
    if (event == nullptr) {
        ALOGW("%s %s event is null", __func__, name.c_str());
        return false;
    }
    if (plugins.empty()) {
        ALOGD("%s no plugin processor in this pipeline", __func__);
        return false;
    }
    return plugins[0]->CanProcessEvent(event);
}

void Pipeline::ProcessPipeline(sp<Event> event, uint32_t index)
{
    if (index >= plugins.size()) {
        ALOGE("%s index over plugins size", __func__);
        return;
    }
    // Counted before any queueing and only for the first step, so an event counts once however
    // many plugins it passes.
    if (index == 0) {
        entered.Add();
    }
    sp<EventLoop> loop = plugins[index]->GetLooper();
    // A plugin without a loop runs on the calling thread, before this call returns.
    if (loop == nullptr) {
        ProcessEvent(event, index);
        return;
    }
    if (index > 0) {
        // Straight on when the plugin before ran on this very loop; a held step that another
        // thread resumes is queued instead, so that no plugin runs beside its loop's items.
        sp<EventLoop> previous = plugins[index - 1]->GetLooper();
        if (previous != nullptr && previous->GetName() == loop->GetName() &&
            EventLoop::Current() == loop.get()) {
            ProcessEvent(event, index);
            return;
        }
    }
    // The queued task holds a strong pointer, so the pipeline lives at least until the step has
    // run.
    sp<Pipeline> self(this);
    loop->PassOnTask([self, event, index]() { self->ProcessEvent(event, index); });
}

void Pipeline::ProcessEvent(sp<Event> event, uint32_t index)
{
    if (index >= plugins.size()) {
        ALOGE("%s index over plugins size", __func__);
        return;
    }
    const sp<Plugin> &plugin = plugins[index];
    EVENT_RET result;
    StepFrame frame{this, index, plugin.get(), false, nullptr};
    {
        ScopedStepFrame current(frame);
        if (TraceEnabled()) {
            std::string label = "OnEvent " + plugin->GetName() + " " +
                                (event != nullptr ? std::to_string(event->eventId) : "null");
            ScopedTrace trace(label);
            result = plugin->OnEvent(event);
        } else {
            result = plugin->OnEvent(event);
        }
    }
    // HoldStep set this while OnEvent ran, so the result is ignored; going on here as well could
    // take the event through the next plugin twice.
    if (frame.held) {
        return;  // the plugin moves the event on
    }
    Continue(event, index, result);
}

PipelineStep Pipeline::HoldStep(const Plugin *plugin)
{
    StepFrame *frame = tStep;
    // Only the plugin of the innermost step can hold it, and only once: a call with no step
    // running, for another plugin or a second time gets a default PipelineStep.
    if (frame == nullptr || frame->plugin != plugin || plugin == nullptr || frame->held) {
        return PipelineStep();
    }
    frame->held = true;
    return PipelineStep(sp<Pipeline>(frame->pipeline), frame->index);
}

void Pipeline::EndHeldStep(uint32_t index)
{
    if (index < endedBy.size()) {
        endedBy[index]->Add();
    }
}

void Pipeline::Continue(const sp<Event> &event, uint32_t index, EVENT_RET result)
{
    if (index >= plugins.size()) {
        ALOGE("%s index over plugins size", __func__);
        return;
    }
    if (result == RET_FAIL) {
        endedBy[index]->Add();
        return;
    }
    // RET_STOP matters only while a plugin follows. Of three plugins, the one at index 1 ends the
    // event with it and raises endedBy[1]; at index 2 the event counts as completed and goes to
    // the listeners.
    if (index + 1 < plugins.size()) {
        if (result == RET_STOP) {
            endedBy[index]->Add();
            return;
        }
        ProcessPipeline(event, index + 1);
        return;
    }
    completed.Add();
    NotifyListeners(event);
}

void Pipeline::NotifyListeners(const sp<Event> &event)
{
    // A copy taken under the lock: listeners may register while events complete.
    std::set<sp<Plugin>> current;
    {
        MutexLock lock(mutex);
        current = listeners;
    }
    for (const auto &listener : current) {
        // A listener with a loop gets the event queued there without delay; one without runs here,
        // after the mutex is released, so it may itself call RegisterPluginListener.
        sp<EventLoop> loop = listener->GetLooper();
        if (loop != nullptr) {
            loop->AddEvent(listener, event, 0, false);
        } else {
            sp<Event> copy = event;
            listener->OnEvent(copy);
        }
    }
}

void Pipeline::RegisterPluginListener(sp<Plugin> plugin)
{
    if (plugin == nullptr) {
        return;
    }
    MutexLock lock(mutex);
    listeners.insert(plugin);
}

}  // namespace Vantrix
}  // namespace android
