// A platform context for tests: properties in a map (optionally refusing writes, keeping
// forced values as the platform does), fixed directories, and nothing else. While a
// BetaDevice scope lives, the process-wide context reports a beta device.
#ifndef VANTRIX_TESTS_UTIL_FAKE_CONTEXT_H
#define VANTRIX_TESTS_UTIL_FAKE_CONTEXT_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_listener.h"
#include "core/event_loop.h"
#include "core/plat_ctx_gbl.h"
#include "core/plugin.h"
#include "core/plugin_context.h"
#include "utils/dev_info.h"

namespace vantrix_test {

// Properties in a map. With refuseWrites the "system" refuses every write; as the platform
// does, a write with the keep flag is then still remembered and read back.
class FakeContext : public android::Vantrix::PluginContext {
  public:
    using Plugin = android::Vantrix::Plugin;
    using Event = android::Vantrix::Event;
    using EventListener = android::Vantrix::EventListener;
    using EventLoop = android::Vantrix::EventLoop;
    template <typename T>
    using sp = android::sp<T>;

    void PostUnorderedEvent(sp<Plugin>, sp<Event>) override {}
    void RegisterUnorderedEventListener(sp<EventListener>) override {}
    bool PostSyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override
    {
        return false;
    }
    void PostAsyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override {}
    void RegisterPipelineListener(const std::string &, sp<Plugin>) override {}
    sp<EventLoop> GetSharedWorkLoop() override { return nullptr; }
    void InsertEventToPipeline(const std::string &, sp<Event>) override {}
    bool IsReady() override { return true; }
    std::string GetWorkDir() override { return "/work/"; }
    std::string GetSystemConfigDir() override { return "/system/"; }
    std::string GetCloudConfigDir() override { return "/cloud/"; }
    std::string GetConfigDir(std::string) override { return "/system/"; }

    std::string GetSysProperity(const std::string &key, const std::string &def) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reads.push_back(key);
        auto kept = keptValues.find(key);
        if (kept != keptValues.end()) {
            return kept->second;
        }
        auto it = props.find(key);
        return it == props.end() || it->second.empty() ? def : it->second;
    }
    bool SetSysProperity(const std::string &key, const std::string &value, bool force) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        writes.push_back(key + "=" + value + (force ? " (keep)" : ""));
        if (refuseWrites) {
            if (force) {
                keptValues[key] = value;
            }
            return false;
        }
        keptValues.erase(key);
        props[key] = value;
        return true;
    }

    void Set(const std::string &key, const std::string &value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        props[key] = value;
    }
    std::string Stored(const std::string &key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = props.find(key);
        return it == props.end() ? "<unset>" : it->second;
    }
    std::vector<std::string> Writes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    size_t ReadsOf(const std::string &key)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto &r : reads) {
            n += r == key ? 1 : 0;
        }
        return n;
    }
    void SetRefuseWrites(bool refuse)
    {
        std::lock_guard<std::mutex> lock(mutex);
        refuseWrites = refuse;
    }

  private:
    std::mutex mutex;
    std::map<std::string, std::string> props;       // what the system holds
    std::map<std::string, std::string> keptValues;  // refused writes the platform kept
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    bool refuseWrites = false;
};

// Makes the device a beta device for the scope's lifetime; the kept beta flag is dropped on
// entry and exit so that other tests see a normal device again.
class BetaDevice {
  public:
    BetaDevice()
    {
        mContext.SetSysProperity("ro.zu.development", "true", true);
        android::Vantrix::PlatCtxGbl::ReplaceContextForTesting(&mContext);
        android::Vantrix::DevInfo::ResetCacheForTesting();
    }
    ~BetaDevice()
    {
        android::Vantrix::PlatCtxGbl::ReplaceContextForTesting(nullptr);
        android::Vantrix::DevInfo::ResetCacheForTesting();
    }

  private:
    FakeContext mContext;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_FAKE_CONTEXT_H
