// Name-to-constructor registry through which the platform creates plugins. Each plugin
// class registers itself with a static Register object in its own source, so the registry
// is complete before main runs. Any thread.
#ifndef VANTRIX_CORE_PLUGIN_FACTORY_H
#define VANTRIX_CORE_PLUGIN_FACTORY_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "os/mutex.h"

namespace android {
namespace Vantrix {

class PluginFactory {
  public:
    using Constructor = std::function<sp<Plugin>()>;

    // The process-wide registry, created on first use and never destroyed.
    static PluginFactory &GetInstance();

    void RegisterPlugin(const std::string &name, Constructor constructor);
    // The constructor of `name`, or an empty function.
    Constructor GetConstructor(const std::string &name) const;
    std::vector<std::string> GetRegisteredNames() const;

    // Registration object: `static PluginFactory::Register<MyPlugin> reg("MyPlugin");`
    template <typename T>
    class Register {
      public:
        explicit Register(const std::string &name)
        {
            PluginFactory::GetInstance().RegisterPlugin(
                name, []() -> sp<Plugin> { return sp<Plugin>(new T()); });
        }
    };

  private:
    PluginFactory() = default;

    mutable Mutex mutex;
    std::map<std::string, Constructor> constructors GUARDED_BY(mutex);
};

// Registers a plugin class under its own class name.
#define VANTRIX_REGISTER_PLUGIN(cls) \
    static ::android::Vantrix::PluginFactory::Register<cls> g##cls##Registration(#cls)

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PLUGIN_FACTORY_H
