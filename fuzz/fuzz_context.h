// A platform context for the fuzz targets: properties in a map, the configuration folder
// chosen by the target (the scratch folder by default), the scratch folder as work folder,
// and events handed to pipelines counted and dropped. One thread only.
#ifndef VANTRIX_FUZZ_FUZZ_CONTEXT_H
#define VANTRIX_FUZZ_FUZZ_CONTEXT_H

#include <map>
#include <string>

#include "core/plugin_context.h"
#include "fuzz_file.h"

namespace vantrix_fuzz {

class FuzzContext : public android::Vantrix::PluginContext {
  public:
    using Event = android::Vantrix::Event;
    using Plugin = android::Vantrix::Plugin;
    template <typename T>
    using sp = android::sp<T>;

    void PostUnorderedEvent(sp<Plugin>, sp<Event>) override {}
    void RegisterUnorderedEventListener(sp<android::Vantrix::EventListener>) override {}
    bool PostSyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override
    {
        return false;
    }
    void PostAsyncEventToTarget(sp<Plugin>, const std::string &, sp<Event>) override {}
    void RegisterPipelineListener(const std::string &, sp<Plugin>) override {}
    sp<android::Vantrix::EventLoop> GetSharedWorkLoop() override { return nullptr; }
    void InsertEventToPipeline(const std::string &, sp<Event>) override { inserted++; }
    bool IsReady() override { return true; }
    std::string GetSysProperity(const std::string &key, const std::string &def) override
    {
        auto it = properties.find(key);
        return it == properties.end() || it->second.empty() ? def : it->second;
    }
    bool SetSysProperity(const std::string &key, const std::string &value, bool) override
    {
        properties[key] = value;
        return true;
    }
    std::string GetWorkDir() override { return ScratchDir(); }
    std::string GetSystemConfigDir() override { return configDir; }
    std::string GetCloudConfigDir() override { return ScratchDir(); }
    std::string GetConfigDir(std::string) override { return configDir; }

    std::map<std::string, std::string> properties;
    std::string configDir = ScratchDir();  // ends with "/"
    size_t inserted = 0;                   // events handed to pipelines
};

}  // namespace vantrix_fuzz

#endif  // VANTRIX_FUZZ_FUZZ_CONTEXT_H
