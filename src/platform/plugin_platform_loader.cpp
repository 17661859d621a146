// Loading of the configured plugins, pipelines and loops, and the platform-context
// operations on the platform's tables.
#include <sys/stat.h>
#include <unistd.h>

#include "core/plugin_factory.h"
#include "os/log.h"
#include "os/mutex.h"
#include "platform/plugin_platform.h"
#include "platform/sys_env.h"
#include "utils/rule_file.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

// Creates the configured plugins and pipelines, then serves lookups, event posting and settings
// from the tables this fills. LoadPlugins works in three passes whose order matters: plugins are
// created, pipelines are chained from them, and then plugins get their loop and OnLoad, because an
// event source is handed finished pipelines. A plugin with a delay is made later by a task on
// sharedLoop and joins no pipeline. tableMutex guards the plugin, pipeline and loop tables,
// propertyMutex the property overrides, and dirMutex the cloud folder with the remembered folder
// answers.
void PluginPlatform::LoadPlugins(const Config &config)
{
    for (const auto &info : config.GetPluginInfoList()) {
        ALOGI("%s Start to create plugin %s delay:%d", __func__, info.name.c_str(), info.loadDelay);
        // A delay of 0 or below creates the plugin at once on the loading thread; from 1 up it is
        // left to sharedLoop.
        if (info.loadDelay < 1) {
            ConstructPlugin(info);
        } else {
            // Passes 2 and 3 leave it alone even when its delay ends before they reach it.
            delayedPlugins.insert(info.name);
            // The task can run after this call has returned and config is gone, so it carries its
            // own copy of the entry. The platform is captured as a bare pointer and must still
            // exist then.
            Config::PluginInfo copy = info;
            sharedLoop->AddTask([this, copy]() { LoadDelayedPlugin(copy); },
                                static_cast<uint64_t>(info.loadDelay), false);
        }
    }
    for (const auto &info : config.GetPipelineInfoList()) {
        ALOGI("%s Start to create pipeline %s", __func__, info.name.c_str());
        ConstructPipeline(info);
    }
    for (const auto &info : config.GetPluginInfoList()) {
        ALOGI("%s Start to Load plugin %s", __func__, info.name.c_str());
        LoadPlugin(info);
    }
}

// Creates a plugin without touching the table, for both the start-up and the delayed path. Null
// means that the entry is unnamed, not static, unknown to the factory or turned down by its own
// PreToLoad; both callers then leave the table as it is.
sp<Plugin> PluginPlatform::MakePlugin(const Config::PluginInfo &info)
{
    if (info.name.empty()) {
        return nullptr;
    }
    if (!info.isStatic) {
        ALOGW("%s plugin %s not supported to load", "ConstructPlugin", info.name.c_str());
        return nullptr;
    }
    PluginFactory::Constructor constructor = PluginFactory::GetInstance().GetConstructor(info.name);
    sp<Plugin> plugin = constructor ? constructor() : nullptr;
    if (plugin == nullptr) {
        ALOGW("%s plugin %s not loaded, not found in factory", "ConstructPlugin",
              info.name.c_str());
        return nullptr;
    }
    // Name and context are set before PreToLoad, so that the plugin can already use both while it
    // decides whether to load.
    plugin->SetName(info.name);
    plugin->SetPluginContext(this);
    if (!plugin->PreToLoad()) {
        return nullptr;
    }
    return plugin;
}

// MakePlugin runs before the lock is taken, because PreToLoad is plugin code and may call back
// into lookups that need tableMutex.
void PluginPlatform::ConstructPlugin(const Config::PluginInfo &info)
{
    sp<Plugin> plugin = MakePlugin(info);
    if (plugin == nullptr) {
        return;
    }
    WriterLock lock(tableMutex);
    pluginMap[info.name] = plugin;
}

void PluginPlatform::LoadDelayedPlugin(const Config::PluginInfo &info)
{
    // The plugin is made ready (loop and OnLoad) before it enters the table, so that no
    // event reaches it half-loaded.
    sp<Plugin> plugin = MakePlugin(info);
    if (plugin == nullptr) {
        return;
    }
    if (info.threadType == "thread") {
        plugin->SetLooper(GetLooperByName(info.threadName));
    }
    plugin->OnLoad();
    // The lock covers the insertion alone: GetLooperByName above takes the same mutex, and OnLoad
    // may look up other plugins.
    WriterLock lock(tableMutex);
    pluginMap[info.name] = plugin;
}

// Indexing the map adds an empty entry for a name it does not hold, which is why a lookup needs
// the writer lock. The empty entry keeps a configured but absent plugin visible in GetPluginTable,
// where the service's summary prints it as not loaded. A delayed plugin replaces its empty entry
// when it is ready.
sp<Plugin> PluginPlatform::LookupPluginCreating(const std::string &name)
{
    WriterLock lock(tableMutex);
    return pluginMap[name];
}

// Chains the members in configured order and skips those that are absent or delayed: members A, B
// and C with B delayed give the chain A, C. The pipeline is stored even when no member is left, so
// its name can still be found.
void PluginPlatform::ConstructPipeline(const Config::PipelineInfo &info)
{
    std::vector<sp<Plugin>> chain;
    for (const auto &member : info.plugins) {
        sp<Plugin> plugin = LookupPluginCreating(member);
        // The lookup alone cannot tell, since the task on sharedLoop may already have put the
        // delayed plugin into the table; the set makes the result independent of that timing.
        if (delayedPlugins.count(member) != 0) {
            plugin = nullptr;  // pipelines hold only plugins created at start-up
        }
        if (plugin != nullptr) {
            chain.push_back(plugin);
        } else {
            ALOGW("%s not found plugin %s, skip adding to pipeline %s", __func__, member.c_str(),
                  info.name.c_str());
        }
    }
    sp<Pipeline> pipeline(new Pipeline(info.name, chain));
    WriterLock lock(tableMutex);
    pipelineMap[info.name] = pipeline;
}

// Gives a plugin from the first pass its loop before OnLoad, so that OnLoad can already use it,
// then connects and starts the plugin if it is an event source.
void PluginPlatform::LoadPlugin(const Config::PluginInfo &info)
{
    sp<Plugin> plugin = LookupPluginCreating(info.name);
    // Without the second test, a delayed plugin whose task has already finished would get OnLoad
    // twice.
    if (plugin == nullptr || delayedPlugins.count(info.name) != 0) {
        // A delayed plugin is loaded by LoadDelayedPlugin alone, on the shared loop.
        ALOGW("%s plugin %s not constructed", __func__, info.name.c_str());
        return;
    }
    if (info.threadType == "thread") {
        plugin->SetLooper(GetLooperByName(info.threadName));
    } else {
        ALOGW("%s %s loop %s not supported, use platform loop", __func__, info.name.c_str(),
              info.threadType.c_str());
    }
    // The logged time covers OnLoad and, for an event source without a loop, its whole start; with
    // a loop only the posting of the start is counted.
    uint64_t start = TimeUtil::GetTimestampUS();
    plugin->OnLoad();
    if (info.isEventSource) {
        // The reference count lives in the object itself, so a second strong pointer made from the
        // raw one shares ownership with the table's entry.
        sp<EventSource> source(dynamic_cast<EventSource *>(plugin.get()));
        if (source == nullptr) {
            ALOGE("%s Fail to cast plugin to event source", __func__);
            return;
        }
        // The pipelines are attached before the start, because a running source may send its first
        // event at once.
        for (const auto &name : info.pipelines) {
            source->AddPipeline(name, FindPipeline(name));
        }
        StartEventSource(source);
    }
    ALOGI("%s plugin %s isEventSource=%d, loadtime:%lu", __func__, info.name.c_str(),
          info.isEventSource ? 1 : 0,
          static_cast<unsigned long>(TimeUtil::GetTimestampUS() - start));
}

// Starts the source on its own loop if it has one. Otherwise the start runs here, and the rest of
// the loading waits until it returns.
void PluginPlatform::StartEventSource(sp<EventSource> source)
{
    sp<EventLoop> loop = source->GetLooper();
    if (loop != nullptr) {
        ALOGI("%s Start event source[%s] in thead[%s]", __func__, source->GetName().c_str(),
              loop->GetName().c_str());
        // The task holds a strong reference, so the source lives at least until it has been
        // started.
        loop->AddTask([source]() { source->StartEventSource(); }, 0, false);
        return;
    }
    ALOGW("%s No work loop available, start event source[%s] in current thead", __func__,
          source->GetName().c_str());
    source->StartEventSource();
}

// Finds or creates the loop of that name; plugins configured with the same thread name share one
// loop. The writer lock spans the search and the insertion, so that two threads asking at once,
// such as the loading thread and a delayed load, cannot create the loop twice.
sp<EventLoop> PluginPlatform::GetLooperByName(const std::string &name)
{
    WriterLock lock(tableMutex);
    auto it = loopMap.find(name);
    if (it != loopMap.end()) {
        return it->second;
    }
    sp<EventLoop> loop(new EventLoop(name));
    ALOGI("%s create event looper name %s", __func__, name.c_str());
    // The loop is started before it is stored, so whoever finds it in the table gets one on which
    // StartLoop was already called.
    loop->StartLoop();
    loopMap[name] = loop;
    return loop;
}

// Switches between the two known cloud folders; another name changes nothing. The choice is also
// written to a property, forced, so that GetSysProperity reports it even when the property store
// refuses the value.
void PluginPlatform::SetCloudConfigFolder(const std::string &folder)
{
    std::string value;
    if (folder == kCloudFolder0) {
        value = "0";
    } else if (folder == kCloudFolder1) {
        value = "1";
    } else {
        return;
    }
    SetSysProperity(kCloudCfgProperty, value, true);
    MutexLock lock(dirMutex);
    // The folder and the answers derived from it change under one lock, so that GetConfigDir
    // cannot pair the new folder with an answer about the old one.
    cloudConfigDir = cloudCfgDir + folder + "/";
    configDirAnswers.clear();
}

// The returned reference keeps the pipeline alive after the lock is released, so callers run it
// without holding tableMutex.
sp<Pipeline> PluginPlatform::FindPipeline(const std::string &name)
{
    ReaderLock lock(tableMutex);
    auto it = pipelineMap.find(name);
    return it == pipelineMap.end() ? nullptr : it->second;
}

// Unlike LookupPluginCreating this adds no entry, so a reader lock is enough. Null stands both for
// an unknown name and for an entry still empty.
sp<Plugin> PluginPlatform::FindPlugin(const std::string &name)
{
    ReaderLock lock(tableMutex);
    auto it = pluginMap.find(name);
    return it == pluginMap.end() ? nullptr : it->second;
}

// Returns a copy whose references keep the plugins alive, so the caller can walk it and call into
// plugins without the lock. Entries may hold null.
std::vector<std::pair<std::string, sp<Plugin>>> PluginPlatform::GetPluginTable()
{
    ReaderLock lock(tableMutex);
    return {pluginMap.begin(), pluginMap.end()};
}

std::vector<std::string> PluginPlatform::GetPipelineNames()
{
    ReaderLock lock(tableMutex);
    std::vector<std::string> names;
    for (const auto &entry : pipelineMap) {
        if (entry.second != nullptr) {
            names.push_back(entry.first);
        }
    }
    return names;
}

// Hands the event to the dispatcher on the dispatcher's own loop. It is dropped silently before
// the platform is ready, or when the event, the dispatcher or that loop is null; sender serves the
// log alone.
void PluginPlatform::PostUnorderedEvent(sp<Plugin> sender, sp<Event> event)
{
    if (!isReady.load()) {
        return;
    }
    if (sender != nullptr) {
        ALOGI("%s %s send unorder event", __func__, sender->GetName().c_str());
    }
    if (dispatcher == nullptr || event == nullptr) {
        return;
    }
    event->manageType = EVENT_MANAGE_UNORDERED;
    sp<EventLoop> loop = dispatcher->GetLooper();
    if (loop != nullptr) {
        loop->AddEvent(dispatcher, event, 0, false);
    }
}

void PluginPlatform::RegisterUnorderedEventListener(sp<EventListener> listener)
{
    if (dispatcher != nullptr) {
        dispatcher->RegisterListener(listener);
    }
}

// The target's own loop comes first, then the caller's, then sharedLoop. The caller may be null,
// as it is for events from the control service, but the target must not be.
sp<EventLoop> PluginPlatform::ChooseLoop(const sp<Plugin> &target, const sp<Plugin> &caller)
{
    sp<EventLoop> loop = target->GetLooper();
    if (loop == nullptr && caller != nullptr) {
        loop = caller->GetLooper();
    }
    return loop != nullptr ? loop : sharedLoop;
}

// False means that the platform is not ready, that the target is unknown or not loaded yet, or
// that the loop reported false for the event.
bool PluginPlatform::PostSyncEventToTarget(sp<Plugin> caller, const std::string &target,
                                           sp<Event> event)
{
    if (!isReady.load()) {
        return false;
    }
    sp<Plugin> plugin = FindPlugin(target);
    if (plugin == nullptr) {
        return false;
    }
    return ChooseLoop(plugin, caller)->AddEventWaitResult(plugin, event);
}

// Follows the same route as PostSyncEventToTarget but does not wait, and an event that cannot be
// delivered is dropped without notice to the sender.
void PluginPlatform::PostAsyncEventToTarget(sp<Plugin> caller, const std::string &target,
                                            sp<Event> event)
{
    if (!isReady.load()) {
        return;
    }
    sp<Plugin> plugin = FindPlugin(target);
    if (plugin == nullptr) {
        return;
    }
    ChooseLoop(plugin, caller)->AddEvent(plugin, event, 0, false);
}

void PluginPlatform::RegisterPipelineListener(const std::string &pipeline, sp<Plugin> listener)
{
    sp<Pipeline> found = FindPipeline(pipeline);
    if (found == nullptr) {
        ALOGW("%s not find pipeline %s", __func__, pipeline.c_str());
        return;
    }
    found->RegisterPluginListener(listener);
}

sp<EventLoop> PluginPlatform::GetSharedWorkLoop()
{
    return sharedLoop;
}

// Runs the pipeline from the calling thread. An event that the pipeline does not accept is counted
// as refused, so each event that is not null is either processed or counted.
void PluginPlatform::InsertEventToPipeline(const std::string &pipeline, sp<Event> event)
{
    if (event == nullptr) {
        ALOGW("%s event for %s is null", __func__, pipeline.c_str());
        return;
    }
    sp<Pipeline> found = FindPipeline(pipeline);
    if (found == nullptr) {
        ALOGW("%s not find pipeline %s", __func__, pipeline.c_str());
        // Counted too, so that the reports of a configuration without the pipeline show up
        // as lost rather than vanish.
        EventStats::GetInstance()
            .Find(EventStats::Kind::PIPELINE, pipeline, kStatNotConfigured)
            .Add();
        return;
    }
    if (found->CanProcessEvent(event)) {
        found->ProcessPipeline(event, 0);
    } else {
        found->CountRefused();
    }
}

bool PluginPlatform::IsReady()
{
    return isReady.load();
}

// A value set through this platform wins over the property store, so a later change made directly
// in the store is not seen here.
std::string PluginPlatform::GetSysProperity(const std::string &key, const std::string &def)
{
    {
        MutexLock lock(propertyMutex);
        auto it = propertyOverrides.find(key);
        if (it != propertyOverrides.end()) {
            return it->second;
        }
    }
    return SysEnv::GetSysProperity(key, def);
}

// With force, the value is kept for this process even if the store refuses it, and the call
// returns true. Without force, a refusal leaves the earlier override, if there is one, in place.
bool PluginPlatform::SetSysProperity(const std::string &key, const std::string &value, bool force)
{
    bool stored = SysEnv::SetSysProperity(key, value);
    if (!stored && !force) {
        return false;
    }
    MutexLock lock(propertyMutex);
    propertyOverrides[key] = value;
    return true;
}

std::string PluginPlatform::GetWorkDir()
{
    return workDir;
}

std::string PluginPlatform::GetSystemConfigDir()
{
    return configDir;
}

std::string PluginPlatform::GetCloudConfigDir()
{
    MutexLock lock(dirMutex);
    return cloudConfigDir;
}

// Picks the folder, not the full path, from which fileName is to be read. Answers are remembered
// for kConfigDirRecheckNs, so a copy that appears or changes may go unnoticed for that long. The
// file checks run without dirMutex, so that slow storage does not hold up other callers.
std::string PluginPlatform::GetConfigDir(std::string fileName)
{
    const uint64_t now = TimeUtil::GetNanoSecondSinceSystemStart();
    std::string cloudDir;
    {
        MutexLock lock(dirMutex);
        auto kept = configDirAnswers.find(fileName);
        if (kept != configDirAnswers.end() && now - kept->second.madeNs < kConfigDirRecheckNs) {
            return kept->second.dir;
        }
        cloudDir = cloudConfigDir;
    }
    const std::string systemDir = GetSystemConfigDir();
    const std::string cloudPath = cloudDir + fileName;
    // The system folder stands unless a usable cloud copy is newer in whole seconds: a cloud time
    // of 100.9 against a system time of 100.1 compares 100 with 100 and stays with the system
    // copy.
    std::string answer = systemDir;
    // The cloud copy is judged on the descriptor it would be read from: a link, a pipe or a
    // second name of another file is not a copy, and the system copy is read instead.
    struct stat cloud {};
    if (RuleFile::Usable(cloudPath, cloud)) {
        ALOGD("%s configName=%s, GetConfigDir=%s, %s", __func__, fileName.c_str(),
              systemDir.c_str(), cloudDir.c_str());
        // The system copy wins when it is at least as new, to the second.
        answer = RuleFile::ModifiedSecond(systemDir + fileName) >=
                         static_cast<int64_t>(cloud.st_mtim.tv_sec)
                     ? systemDir
                     : cloudDir;
    }
    MutexLock lock(dirMutex);
    // An answer about a folder that was switched meanwhile is not kept.
    if (cloudDir == cloudConfigDir) {
        // The map is bounded by dropping everything once it is full; the cost is that dropped
        // names are checked again.
        if (configDirAnswers.size() >= kMaxConfigDirAnswers) {
            configDirAnswers.clear();
        }
        configDirAnswers[fileName] = {answer, now};
    }
    return answer;
}

}  // namespace Vantrix
}  // namespace android
