// A platform context for reader tests: properties in a map, directories fixed. While a
// BetaDevice scope lives, the process-wide context reports a beta device.
#ifndef VANTRIX_TESTS_CONFIG_FAKE_CONTEXT_H
#define VANTRIX_TESTS_CONFIG_FAKE_CONTEXT_H

#include <map>
#include <mutex>
#include <string>

#include "core/event_listener.h"
#include "core/event_loop.h"
#include "core/plat_ctx_gbl.h"
#include "core/plugin.h"
#include "core/plugin_context.h"
#include "utils/dev_info.h"

namespace vantrix_test {

class PropertyOnlyContext : public android::Vantrix::PluginContext {
  public:
    using Plugin = android::Vantrix::Plugin;
    using Event = android::Vantrix::Event;
    template <typename T>
    using sp = android::sp<T>;

    void PostUnorderedEvent(sp<Plugin>, sp<Event>) override {}
    void RegisterUnorderedEventListener(sp<android::Vantrix::EventListener>) override {}
    bool PostSyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override {
        return false;
    }
    void PostAsyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override {}
    void RegisterPipelineListener(const std::string &, sp<Plugin>) override {}
    sp<android::Vantrix::EventLoop> GetSharedWorkLoop() override { return nullptr; }
    void InsertEventToPipeline(const std::string &, sp<Event>) override {}
    bool IsReady() override { return true; }
    std::string GetWorkDir() override { return "/work/"; }
    std::string GetSystemConfigDir() override { return "/system/"; }
    std::string GetCloudConfigDir() override { return "/cloud/"; }
    std::string GetConfigDir(std::string) override { return "/system/"; }
    std::string GetSysProperity(const std::string &key, const std::string &def) override {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mProps.find(key);
        return it == mProps.end() || it->second.empty() ? def : it->second;
    }
    bool SetSysProperity(const std::string &key, const std::string &value, bool) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mProps[key] = value;
        return true;
    }

  private:
    std::mutex mMutex;
    std::map<std::string, std::string> mProps;
};

// Makes the device a beta device for the scope's lifetime; the kept beta flag is dropped on
// entry and exit so that other tests see a normal device again.
class BetaDevice {
  public:
    BetaDevice() {
        mContext.SetSysProperity("ro.zu.development", "true", true);
        android::Vantrix::PlatCtxGbl::ReplaceContextForTesting(&mContext);
        android::Vantrix::DevInfo::ResetCacheForTesting();
    }
    ~BetaDevice() {
        android::Vantrix::PlatCtxGbl::ReplaceContextForTesting(nullptr);
        android::Vantrix::DevInfo::ResetCacheForTesting();
    }

  private:
    PropertyOnlyContext mContext;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_CONFIG_FAKE_CONTEXT_H
