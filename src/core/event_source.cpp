/*
 * Keeps a source's pipelines in the order they were added and offers an event to each in turn
 * until one accepts it.
 */
#include "core/event_source.h"

#include "os/log.h"

namespace android {
namespace Vantrix {

void EventSource::AddPipeline(const std::string &pipelineName, const sp<Pipeline> &pipeline)
{
    if (pipeline == nullptr) {
        ALOGW("%s %s pipeline nullptr, not add to %s.", __func__, pipelineName.c_str(),
              GetName().c_str());
        return;
    }
    ALOGD("%s EventSource %s add pipeline %s.", __func__, GetName().c_str(), pipelineName.c_str());
    MutexLock lock(pipelinesMutex);
    pipelines.push_back(pipeline);
}

bool EventSource::PublishPipelineEvent(sp<Event> event)
{
    if (event == nullptr) {
        return false;
    }
    std::list<sp<Pipeline>> candidates;
    {
        MutexLock lock(pipelinesMutex);
        // The lock covers the copy alone: ProcessPipeline may run plugins on this thread, and one
        // that published here again would block on a held pipelinesMutex.
        candidates = pipelines;
    }
    for (const auto &pipeline : candidates) {
        if (pipeline->CanProcessEvent(event)) {
            pipeline->ProcessPipeline(event, 0);
            return true;
        }
    }
    return false;
}

}  // namespace Vantrix
}  // namespace android
