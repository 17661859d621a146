// A plugin that produces events and publishes each into the first of its pipelines that
// accepts it. Pipelines are added while loading; StartEventSource runs on the source's
// loop (or the loading thread when it has none) and may block for the life of the process.
#ifndef VANTRIX_CORE_EVENT_SOURCE_H
#define VANTRIX_CORE_EVENT_SOURCE_H

#include <list>
#include <string>

#include "core/pipeline.h"
#include "core/plugin.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

// The names of a source's counters: records read off its node, records refused because they
// do not match the record format, records that filled the whole read (a longer one lost its
// end), events made, and events that no pipeline of the source took.
inline constexpr const char *kStatRecordsRead = "read";
inline constexpr const char *kStatRecordsInvalid = "invalid";
inline constexpr const char *kStatRecordsCut = "cut";
inline constexpr const char *kStatEventsMade = "events";
inline constexpr const char *kStatEventsUnrouted = "unrouted";

class EventSource : public Plugin {
  public:
    virtual void StartEventSource() {}

    void AddPipeline(const std::string &pipelineName, const sp<Pipeline> &pipeline);
    // True when some pipeline accepted the event; it goes to the first that does.
    bool PublishPipelineEvent(sp<Event> event);

  private:
    Mutex pipelinesMutex;
    std::list<sp<Pipeline>> pipelines GUARDED_BY(pipelinesMutex);  // in the order added
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_EVENT_SOURCE_H
