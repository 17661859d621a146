// The only interface through which plugins reach the platform: posting to plugins and
// pipelines by name, broadcasts, properties and directories. The platform implements it;
// every operation may be called from any thread.
#ifndef VANTRIX_CORE_PLUGIN_CONTEXT_H
#define VANTRIX_CORE_PLUGIN_CONTEXT_H

#include <string>

#include "core/event.h"
#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class EventListener;
class EventLoop;
class Plugin;

class PluginContext {
  public:
    virtual ~PluginContext() = default;

    // Broadcasts the event to every listener of its type and number; returns at once.
    virtual void PostUnorderedEvent(sp<Plugin> sender, sp<Event> event) = 0;
    virtual void RegisterUnorderedEventListener(sp<EventListener> listener) = 0;
    // Runs target's OnEvent on its loop and waits; false when not ready, the target is
    // unknown or its result was RET_FAIL. Never call it from the chosen loop's own thread.
    virtual bool PostSyncEventToTarget(sp<Plugin> caller, const std::string &target,
                                       sp<Event> event) = 0;
    virtual void PostAsyncEventToTarget(sp<Plugin> caller, const std::string &target,
                                        sp<Event> event) = 0;
    virtual void RegisterPipelineListener(const std::string &pipeline, sp<Plugin> listener) = 0;
    virtual sp<EventLoop> GetSharedWorkLoop() = 0;
    virtual void InsertEventToPipeline(const std::string &pipeline, sp<Event> event) = 0;
    virtual bool IsReady() = 0;
    virtual std::string GetSysProperity(const std::string &key, const std::string &def) = 0;
    virtual bool SetSysProperity(const std::string &key, const std::string &value, bool force) = 0;
    virtual std::string GetWorkDir() = 0;
    virtual std::string GetSystemConfigDir() = 0;
    virtual std::string GetCloudConfigDir() = 0;
    // The directory to read a configuration file from: the cloud copy's when it is
    // readable, not empty and strictly newer than the system copy, else the system one.
    virtual std::string GetConfigDir(std::string fileName) = 0;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PLUGIN_CONTEXT_H
