/*
 * Maps names to plugin constructors under one mutex; registering a name again replaces its
 * constructor, and the names are listed in sorted order.
 */
#include "core/plugin_factory.h"

namespace android {
namespace Vantrix {

PluginFactory &PluginFactory::GetInstance()
{
    // Built on first use, so static Register objects can call it whatever order their sources are
    // initialised in.
    static PluginFactory *factory = new PluginFactory();
    return *factory;
}

void PluginFactory::RegisterPlugin(const std::string &name, Constructor constructor)
{
    MutexLock lock(mutex);
    constructors[name] = std::move(constructor);
}

PluginFactory::Constructor PluginFactory::GetConstructor(const std::string &name) const
{
    MutexLock lock(mutex);
    auto it = constructors.find(name);
    return it == constructors.end() ? Constructor() : it->second;
}

std::vector<std::string> PluginFactory::GetRegisteredNames() const
{
    MutexLock lock(mutex);
    std::vector<std::string> names;
    for (const auto &entry : constructors) {
        names.push_back(entry.first);
    }
    return names;
}

}  // namespace Vantrix
}  // namespace android
