// The process's one platform: directories, the single-instance guard, the choice and
// loading of the plugin configuration, the plugin, pipeline and loop tables, and every
// platform-context operation. Start-up runs on the main thread; the context operations may
// be called from any thread at any time.
#ifndef VANTRIX_PLATFORM_PLUGIN_PLATFORM_H
#define VANTRIX_PLATFORM_PLUGIN_PLATFORM_H

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/event_dispatcher.h"
#include "core/event_loop.h"
#include "core/event_source.h"
#include "core/pipeline.h"
#include "core/plugin.h"
#include "core/plugin_context.h"
#include "os/mutex.h"
#include "os/unique_fd.h"
#include "platform/config.h"

namespace android {
namespace Vantrix {

// Fixed names of the platform.
inline constexpr const char *kPidFileName = "vantrix.pid";
inline constexpr const char *kPluginConfigName = "plugin_config";
inline constexpr const char *kPluginConfigGlobalName = "plugin_config_global";
inline constexpr const char *kCompatibleFileName = "compatible";
inline constexpr const char *kCloudFolder0 = "update0";
inline constexpr const char *kCloudFolder1 = "update1";
inline constexpr const char *kCloudCfgProperty = "persist.sys.vantrix.cfg";
inline constexpr const char *kRegionProperty = "ro.orba.build.region";
inline constexpr const char *kDeviceProperty = "ro.product.device";
inline constexpr const char *kDefaultConfigDir = "/system/etc/vantrix/";
inline constexpr const char *kDefaultCloudCfgDir = "/data/orbalog/vantrix/config/";
inline constexpr const char *kDefaultWorkDir = "/data/orbalog/vantrix/";
inline constexpr const char *kDispatchLoopName = "zu_unorder";
inline constexpr const char *kSharedLoopName = "plat_shared";
// GetConfigDir keeps its answer for a file this long: the rule readers ask for every event,
// and a cloud copy that appears, changes or goes is still seen within a second. A switch of
// the cloud folder (SetCloudConfigFolder) drops every kept answer at once.
inline constexpr uint64_t kConfigDirRecheckNs = 1000000000ULL;
// Kept answers at most: the daemon has a dozen configuration files; the bound keeps a caller
// that asks for arbitrary names from growing the table.
inline constexpr size_t kMaxConfigDirAnswers = 32;

class PluginPlatform : public PluginContext {
  public:
    // The process's instance, created on first use under a process-wide mutex.
    static PluginPlatform &GetInstance();

    PluginPlatform();
    ~PluginPlatform() override;

    // 0 on success, -1 on an unknown option.
    int ParseArgs(int argc, const char *const argv[]);
    bool StartPlatform();
    // Creates the cloud folders and the work directory, then SelectCloudConfigDir.
    void ForceCreateDirs();
    // Chooses the cloud folder ("persist.sys.vantrix.cfg", else the newer of the two) and
    // makes it the cloud configuration directory, and names the cloud base folder to the
    // rule-file reader (RuleFile); creates and changes nothing on disk, so tools that only
    // read the configuration may call it without starting the platform.
    std::string SelectCloudConfigDir();
    // True when another instance runs or the pid file cannot be written.
    bool IsExist();
    void StartDispatchQueue();
    std::string GetPluginConfigPath();
    bool CheckCompatible();
    void NotifyPlatformReady();

    void LoadPlugins(const Config &config);
    void ConstructPlugin(const Config::PluginInfo &info);
    void LoadDelayedPlugin(const Config::PluginInfo &info);
    void ConstructPipeline(const Config::PipelineInfo &info);
    void LoadPlugin(const Config::PluginInfo &info);
    void StartEventSource(sp<EventSource> source);
    sp<EventLoop> GetLooperByName(const std::string &name);
    // Accepts only the folder names "update0" and "update1".
    void SetCloudConfigFolder(const std::string &folder);

    // PluginContext
    void PostUnorderedEvent(sp<Plugin> sender, sp<Event> event) override;
    void RegisterUnorderedEventListener(sp<EventListener> listener) override;
    bool PostSyncEventToTarget(sp<Plugin> caller, const std::string &target,
                               sp<Event> event) override;
    void PostAsyncEventToTarget(sp<Plugin> caller, const std::string &target,
                                sp<Event> event) override;
    void RegisterPipelineListener(const std::string &pipeline, sp<Plugin> listener) override;
    sp<EventLoop> GetSharedWorkLoop() override;
    void InsertEventToPipeline(const std::string &pipeline, sp<Event> event) override;
    bool IsReady() override;
    std::string GetSysProperity(const std::string &key, const std::string &def) override;
    bool SetSysProperity(const std::string &key, const std::string &value, bool force) override;
    std::string GetWorkDir() override;
    std::string GetSystemConfigDir() override;
    std::string GetCloudConfigDir() override;
    std::string GetConfigDir(std::string fileName) override;

    // For the control service's dump: the plugin table (empty entries for names that were
    // looked up but never loaded) and the pipeline names, each in name order.
    std::vector<std::pair<std::string, sp<Plugin>>> GetPluginTable();
    std::vector<std::string> GetPipelineNames();
    // The loaded plugin of that name, or empty.
    sp<Plugin> FindPlugin(const std::string &name);

    const std::string &GetRegion() const { return region; }
    const std::string &GetDevList() const { return devList; }
    std::string GetConfigName() const { return configName; }

  private:
    // Looks a name up in pluginMap, creating an empty entry when it is new.
    sp<Plugin> LookupPluginCreating(const std::string &name);
    sp<Pipeline> FindPipeline(const std::string &name);
    sp<EventLoop> ChooseLoop(const sp<Plugin> &target, const sp<Plugin> &caller);
    static std::string NormalizeDir(const std::string &value);
    // Whether the cloud base folder lies in the work folder, which user 1000 owns.
    bool CloudBaseInWorkDir() const;
    sp<Plugin> MakePlugin(const Config::PluginInfo &info);

    std::atomic<bool> isReady{false};
    // Set by the command line and ForceCreateDirs on the start-up thread before anything
    // else runs; cloudConfigDir may change later and is guarded by dirMutex.
    std::string configDir;
    std::string cloudCfgDir;
    std::string workDir;
    std::string configName;
    std::string devList;
    std::string region;
    mutable Mutex dirMutex;
    std::string cloudConfigDir GUARDED_BY(dirMutex);
    // GetConfigDir's answers by file name, with the monotonic time each was made; guarded by
    // dirMutex and emptied whenever cloudConfigDir changes.
    struct ConfigDirAnswer {
        std::string dir;
        uint64_t madeNs = 0;
    };
    std::map<std::string, ConfigDirAnswer> configDirAnswers GUARDED_BY(dirMutex);

    sp<EventDispatcher> dispatcher;
    sp<EventLoop> sharedLoop;

    // The tables: delayed plugins are entered from the shared loop while binder threads
    // and loops look names up, so readers share the lock and writers take it alone.
    mutable SharedMutex tableMutex;
    std::map<std::string, sp<Plugin>> pluginMap GUARDED_BY(tableMutex);
    std::map<std::string, sp<Pipeline>> pipelineMap GUARDED_BY(tableMutex);
    std::map<std::string, sp<EventLoop>> loopMap GUARDED_BY(tableMutex);

    // Names of the plugins with a load delay; filled and read on the start-up thread only.
    std::set<std::string> delayedPlugins;

    Mutex propertyMutex;
    std::map<std::string, std::string> propertyOverrides GUARDED_BY(propertyMutex);

    // The pid file, locked for the life of the process: the lock is what makes this the
    // one instance, since two daemons started together could both find the file stale.
    UniqueFd pidFd;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_PLATFORM_PLUGIN_PLATFORM_H
