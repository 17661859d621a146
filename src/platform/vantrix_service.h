// The bridge from the control service to the platform: turns each command of the companion
// app into a platform message event for the plugin that handles it, and answers the dump.
// Any server thread; keeps no state of its own.
#ifndef VANTRIX_PLATFORM_VANTRIX_SERVICE_H
#define VANTRIX_PLATFORM_VANTRIX_SERVICE_H

#include <string>
#include <vector>

#include "os/ref_base.h"
#include "platform/plugin_platform.h"

namespace android {
namespace Vantrix {

inline constexpr const char *kSafeCheckProperty = "persist.sys.vantrix.safecheck";
inline constexpr const char *kServiceSender = "vantrix";
inline constexpr const char *kLogProcessorName = "EventLogProcessor";
inline constexpr const char *kStorageManagerName = "EventStorageManager";
// The dump argument of the loss accounting.
inline constexpr const char *kDumpStatsArg = "stats";
// Server threads besides the main thread.
inline constexpr size_t kBinderThreads = 4;

class VantrixService : public virtual RefBase {
  public:
    explicit VantrixService(PluginPlatform *platform);

    // Publishes the service and serves calls on this thread; never returns.
    void StartService();
    int32_t NotifyPackLog();
    void SetRunMode(const std::string &name, const std::string &file);
    void NotifyUploadSwitch(bool on);
    void NotifyConfigUpdate(const std::string &folder);
    void NotifyUserActivated();
    void Dump(int fd, const std::vector<std::string> &args);
    void DumpPluginSummaryInfo(int fd);
    void DumpPluginInfo(int fd, const std::string &name, const std::vector<std::string> &args);
    // What became of the events since start, stage by stage ("dump stats").
    void DumpStats(int fd);

  private:
    sp<Event> MakeEvent(uint32_t eventId);

    PluginPlatform *const platform;  // not owned; lives for the whole process
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_VANTRIX_SERVICE_H
