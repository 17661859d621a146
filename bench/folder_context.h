// The platform as the storage benchmarks see it: one folder serves as the work folder and as
// every configuration folder; nothing is posted, inserted or registered, and every property
// reads as its default. The benchmark's thread only.
#ifndef VANTRIX_BENCH_FOLDER_CONTEXT_H
#define VANTRIX_BENCH_FOLDER_CONTEXT_H

#include <string>

#include "core/event_listener.h"
#include "core/event_loop.h"
#include "core/plugin.h"
#include "core/plugin_context.h"

namespace vantrix_bench {

class FolderContext : public android::Vantrix::PluginContext {
  public:
    explicit FolderContext(const std::string &folder) : folder(folder) {}
    void PostUnorderedEvent(android::sp<android::Vantrix::Plugin>,
                            android::sp<android::Vantrix::Event>) override
    {
    }
    void RegisterUnorderedEventListener(android::sp<android::Vantrix::EventListener>) override {}
    bool PostSyncEventToTarget(android::sp<android::Vantrix::Plugin>, const std::string &,
                               android::sp<android::Vantrix::Event>) override
    {
        return false;
    }
    void PostAsyncEventToTarget(android::sp<android::Vantrix::Plugin>, const std::string &,
                                android::sp<android::Vantrix::Event>) override
    {
    }
    void RegisterPipelineListener(const std::string &,
                                  android::sp<android::Vantrix::Plugin>) override
    {
    }
    android::sp<android::Vantrix::EventLoop> GetSharedWorkLoop() override { return nullptr; }
    void InsertEventToPipeline(const std::string &, android::sp<android::Vantrix::Event>) override
    {
    }
    bool IsReady() override { return true; }
    std::string GetSysProperity(const std::string &, const std::string &def) override
    {
        return def;
    }
    bool SetSysProperity(const std::string &, const std::string &, bool) override { return false; }
    std::string GetWorkDir() override { return folder; }
    std::string GetSystemConfigDir() override { return folder; }
    std::string GetCloudConfigDir() override { return folder; }
    std::string GetConfigDir(std::string) override { return folder; }

  private:
    const std::string folder;
};

}  // namespace vantrix_bench

#endif  // VANTRIX_BENCH_FOLDER_CONTEXT_H
