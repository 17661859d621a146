/*
 * Keeps one process-wide holder of the platform context and forwards property calls to it.
 * Whichever call reaches Create first fixes the context, so NewInstance has to run before
 * GetInstance; a later NewInstance changes nothing.
 */
#include "core/plat_ctx_gbl.h"

namespace android {
namespace Vantrix {

PlatCtxGbl &PlatCtxGbl::Create(PluginContext *ctx)
{
    // The first caller decides the context; the instance lives for the whole process.
    static PlatCtxGbl *instance = new PlatCtxGbl(ctx);
    return *instance;
}

void PlatCtxGbl::NewInstance(PluginContext *context)
{
    Create(context);
}

PlatCtxGbl &PlatCtxGbl::GetInstance()
{
    return Create(nullptr);
}

std::string PlatCtxGbl::GetSysProperity(const std::string &key, const std::string &def)
{
    PluginContext *ctx = GetContext();
    return ctx == nullptr ? std::string() : ctx->GetSysProperity(key, def);
}

void PlatCtxGbl::SetSysProperity(const std::string &key, const std::string &value, bool force)
{
    PluginContext *ctx = GetContext();
    if (ctx != nullptr) {
        ctx->SetSysProperity(key, value, force);
    }
}

void PlatCtxGbl::ReplaceContextForTesting(PluginContext *context)
{
    // Without an instance, Create already stores this context; with one, only the store replaces
    // it.
    Create(context).context.store(context, std::memory_order_release);
}

}  // namespace Vantrix
}  // namespace android
