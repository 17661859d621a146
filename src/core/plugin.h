// A named, versioned unit that handles events, with a lifecycle driven by the platform:
// construct, name, context, PreToLoad, loop, OnLoad, events. OnEvent may run on the
// plugin's loop, a pipeline's thread or the broadcast loop.
#ifndef VANTRIX_CORE_PLUGIN_H
#define VANTRIX_CORE_PLUGIN_H

#include <mutex>
#include <string>
#include <vector>

#include "core/event_handler.h"
#include "core/event_loop.h"
#include "core/plugin_context.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class Plugin : public EventHandler {
  public:
    Plugin() = default;
    // Stops the plugin's loop before releasing it.
    ~Plugin() override;

    EVENT_RET OnEvent(sp<Event> & /*event*/) override { return RET_CONTINUE; }
    // False keeps the plugin from being registered.
    virtual bool PreToLoad() { return true; }
    virtual void OnLoad() {}
    virtual void OnUnload() {}
    // Writes diagnostic text to `fd`.
    virtual void Dump(int /*fd*/, const std::vector<std::string> & /*args*/) {}

    std::string GetName() const;
    void SetName(const std::string &name);
    std::string GetVersion() const;
    void SetVersion(const std::string &version);
    sp<EventLoop> GetLooper() const;
    // An empty loop changes nothing.
    void SetLooper(const sp<EventLoop> &loop);
    PluginContext *GetPluginContext() const;
    // Only the first call takes effect.
    void SetPluginContext(PluginContext *context);

  private:
    // Names and the loop are set while loading and read by every thread that delivers an
    // event; a small lock keeps late-loaded plugins free of races.
    mutable Mutex mutex;
    std::string name GUARDED_BY(mutex);
    std::string version GUARDED_BY(mutex);
    sp<EventLoop> looper GUARDED_BY(mutex);
    std::once_flag contextOnce;
    std::atomic<PluginContext *> context{nullptr};
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PLUGIN_H
