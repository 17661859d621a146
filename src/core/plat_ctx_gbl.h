// Process-wide access to the platform context for helpers that are not handed one. The
// platform publishes itself during start-up, before any plugin or helper asks. Any thread.
#ifndef VANTRIX_CORE_PLAT_CTX_GBL_H
#define VANTRIX_CORE_PLAT_CTX_GBL_H

#include <atomic>
#include <string>

#include "core/plugin_context.h"

namespace android {
namespace Vantrix {

class PlatCtxGbl {
  public:
    // Creates the instance holding `context` unless it exists already.
    static void NewInstance(PluginContext *context);
    // The instance, created with an empty context when nobody published one yet.
    static PlatCtxGbl &GetInstance();

    PluginContext *GetContext() const { return context.load(std::memory_order_acquire); }
    // The context's property, or an empty text without a context.
    std::string GetSysProperity(const std::string &key, const std::string &def);
    void SetSysProperity(const std::string &key, const std::string &value, bool force);

    // Tests only: publish another context in a process that already has an instance.
    static void ReplaceContextForTesting(PluginContext *context);

  private:
    explicit PlatCtxGbl(PluginContext *ctx) : context(ctx) {}
    static PlatCtxGbl &Create(PluginContext *ctx);

    std::atomic<PluginContext *> context;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CORE_PLAT_CTX_GBL_H
