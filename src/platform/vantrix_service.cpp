/*
 * Turns the control calls into events and settings on the platform, and writes the dumps.
 * StartService publishes the binder object and then gives its own thread to the binder pool, whose
 * threads bring the later calls in. NotifyPackLog needs an answer and posts its event
 * synchronously; the upload switch, the configuration update and the user activation post theirs
 * and return. The platform is held as a plain pointer and must outlive this object.
 */
#include "platform/vantrix_service.h"

#include <cstdio>

#include "core/event_stats.h"
#include "os/binder.h"
#include "os/file_io.h"
#include "os/log.h"
#include "platform/vantrix_native_service.h"
#include "utils/dev_info.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {

VantrixService::VantrixService(PluginPlatform *platform) : platform(platform) {}

sp<Event> VantrixService::MakeEvent(uint32_t eventId)
{
    sp<Event> event(new Event(kServiceSender));
    event->type = EVENT_TYPE_MESSAGE;
    event->eventId = eventId;
    return event;
}

// Does not return while the thread pool runs, so the caller should have finished its own setup.
// The thread limit is set before the pool starts.
void VantrixService::StartService()
{
    ProcessState::self()->setThreadPoolMaxThreadCount(kBinderThreads);
    ProcessState::self()->startThreadPool();
    ProcessState::self()->giveThreadPoolName();
    // Only the exact value "0" turns the caller check off; an unset property or another value
    // leaves it on.
    bool safeCheck = platform->GetSysProperity(kSafeCheckProperty, "1") != "0";
    // The binder object holds a strong reference to this object, so this object must itself be
    // owned through sp.
    sp<VantrixNativeService> native(new VantrixNativeService(this, safeCheck));
    status_t status =
        defaultServiceManager()->addService(Utf8ToString16(kVantrixServiceName), native, false,
                                            IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT);
    // A failed registration is only logged, and the thread still joins the pool.
    if (status != OK) {
        ALOGE("%s add service %s failed %d", __func__, kVantrixServiceName, status);
    }
    IPCThreadState::self()->joinThreadPool();
}

// The handler leaves its answer in the event itself, which is read back once the synchronous post
// has returned true. A result of 0 can also mean that the event was not delivered or not handled.
int32_t VantrixService::NotifyPackLog()
{
    ALOGI("%s notify pack log start", __func__);
    sp<Event> event = MakeEvent(EVENT_ID_PACK_LOG);
    if (!platform->PostSyncEventToTarget(nullptr, kLogProcessorName, event)) {
        return 0;
    }
    return event->GetIntValue(EVENT_SERVICE_UPLOAD_RET);
}

void VantrixService::SetRunMode(const std::string &name, const std::string &file)
{
    ALOGI("%s set run mode name=%s, file=%s", __func__, name.c_str(), file.c_str());
    DevInfo::SetRunMode(platform, name, file);
}

void VantrixService::NotifyUploadSwitch(bool on)
{
    ALOGI("%s notify update switch start %d", __func__, on ? 1 : 0);
    sp<Event> event = MakeEvent(EVENT_ID_UPLOAD_SWITCH);
    event->SetValue(EVENT_UE_UPDATE, on ? 1 : 0);
    platform->PostAsyncEventToTarget(nullptr, kLogProcessorName, event);
}

void VantrixService::NotifyConfigUpdate(const std::string &folder)
{
    ALOGI("%s notify config update start %s", __func__, folder.c_str());
    // The folder is switched before the event goes out, so that a listener asking the platform for
    // its cloud folder gets the new one. An unknown folder name leaves the setting alone, yet the
    // event is still posted.
    platform->SetCloudConfigFolder(folder);
    platform->PostUnorderedEvent(nullptr, MakeEvent(EVENT_ID_CONFIG_UPDATE));
}

void VantrixService::NotifyUserActivated()
{
    ALOGI("%s notify user activate", __func__);
    sp<Event> event = MakeEvent(EVENT_ID_USER_ACTIVATED);
    // The time is taken here because the event is handled later, on another loop, when the moment
    // of the call can no longer be told.
    event->happenTime = TimeUtil::GetTimestampSecond();
    platform->PostAsyncEventToTarget(nullptr, kStorageManagerName, event);
}

// The arguments "plugin", "A", "x" hand x to plugin A. Other forms, such as "plugin" without a
// name, print nothing.
void VantrixService::Dump(int fd, const std::vector<std::string> &args)
{
    if (args.empty()) {
        DumpPluginSummaryInfo(fd);
    } else if (args.size() >= 2 && args[0] == "plugin") {
        DumpPluginInfo(fd, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    } else if (args.size() == 1 && args[0] == kDumpStatsArg) {
        DumpStats(fd);
    }
}

void VantrixService::DumpPluginSummaryInfo(int fd)
{
    auto plugins = platform->GetPluginTable();
    dprintf(fd, "Load plugin %u:\n", static_cast<unsigned>(plugins.size()));
    for (const auto &[name, plugin] : plugins) {
        // The table holds an empty entry for a name that was looked up during loading but has no
        // plugin, for example one whose delay has not ended yet.
        if (plugin == nullptr) {
            dprintf(fd, "PluginName:%s not Loaded\n", name.c_str());
            continue;
        }
        sp<EventLoop> loop = plugin->GetLooper();
        dprintf(fd, "PluginName:%s Version:%s Thread:%s\n", name.c_str(),
                plugin->GetVersion().c_str(), loop != nullptr ? loop->GetName().c_str() : "Null");
    }
    auto pipelines = platform->GetPipelineNames();
    dprintf(fd, "Load pipeline %u:\n", static_cast<unsigned>(pipelines.size()));
    for (const auto &name : pipelines) {
        dprintf(fd, "pipelineName:%s\n", name.c_str());
    }
}

void VantrixService::DumpPluginInfo(int fd, const std::string &name,
                                    const std::vector<std::string> &args)
{
    sp<Plugin> plugin = platform->FindPlugin(name);
    // A name with an empty table entry gets the same answer as an unknown one.
    if (plugin == nullptr) {
        dprintf(fd, "plugin %s not exist", name.c_str());
        return;
    }
    plugin->Dump(fd, args);
}

void VantrixService::DumpStats(int fd)
{
    EventStats &stats = EventStats::GetInstance();
    const int64_t start = stats.GetStartTime();
    const int64_t now = static_cast<int64_t>(TimeUtil::GetTimestampSecond());
    // The age is shown as 0 if the clock has been set back behind the start time.
    std::string text = "Stats since " + TimeUtil::GetTimeDateStr(start, "%Y-%m-%d %H:%M:%S") +
                       " (" + std::to_string(now > start ? now - start : 0) + " s):\n";
    for (const auto &stage : stats.Snapshot()) {
        text += std::string(EventStats::KindName(stage.kind)) + " " + stage.name + ":";
        bool counted = false;  // the stage counts the events that enter it
        uint64_t entered = 0;
        uint64_t left = 0;  // completed or ended by a plugin
        for (const auto &[name, value] : stage.counters) {
            text += " " + name + "=" + std::to_string(value);
            if (name == kStatEntered) {
                counted = true;
                // Searching for the prefix at position 0 alone is a starts-with test, so the
                // counters of all ending plugins are summed.
                entered = value;
            } else if (name == kStatCompleted || name.rfind(kStatEndedPrefix, 0) == 0) {
                left += value;
            }
        }
        // A pipeline's events still on their way (queued or being handled) close its sum.
        if (stage.kind == EventStats::Kind::PIPELINE && counted) {
            // With 10 entered, 6 completed and 3 ended by plugins, 1 is in flight. The subtraction
            // is unsigned and would wrap if more had left than entered, so that case prints 0.
            text += " inFlight=" + std::to_string(entered > left ? entered - left : 0);
        }
        text += "\n";
    }
    (void)WriteFully(fd, text.data(), text.size());
}

}  // namespace Vantrix
}  // namespace android
