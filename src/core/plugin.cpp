/*
 * Guards a plugin's name, version and loop with one mutex and hands out copies, so callers need no
 * lock to use them.
 */
#include "core/plugin.h"

namespace android {
namespace Vantrix {

Plugin::~Plugin()
{
    // The getter releases the mutex before StopLoop runs.
    sp<EventLoop> loop = GetLooper();
    if (loop != nullptr) {
        loop->StopLoop();
    }
}

std::string Plugin::GetName() const
{
    MutexLock lock(mutex);
    return name;
}

void Plugin::SetName(const std::string &newName)
{
    MutexLock lock(mutex);
    name = newName;
}

std::string Plugin::GetVersion() const
{
    MutexLock lock(mutex);
    return version;
}

void Plugin::SetVersion(const std::string &newVersion)
{
    MutexLock lock(mutex);
    version = newVersion;
}

sp<EventLoop> Plugin::GetLooper() const
{
    MutexLock lock(mutex);
    return looper;
}

void Plugin::SetLooper(const sp<EventLoop> &loop)
{
    if (loop == nullptr) {
        return;
    }
    MutexLock lock(mutex);
    looper = loop;
}

PluginContext *Plugin::GetPluginContext() const
{
    return context.load(std::memory_order_acquire);
}

void Plugin::SetPluginContext(PluginContext *ctx)
{
    // Even a first call with null uses up the flag; the release store pairs with the acquire load
    // in GetPluginContext.
    std::call_once(contextOnce, [&] { context.store(ctx, std::memory_order_release); });
}

}  // namespace Vantrix
}  // namespace android
