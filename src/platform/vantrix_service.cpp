#include "platform/vantrix_service.h"

#include <cstdio>

#include "os/binder.h"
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

void VantrixService::StartService()
{
    ProcessState::self()->setThreadPoolMaxThreadCount(kBinderThreads);
    ProcessState::self()->startThreadPool();
    ProcessState::self()->giveThreadPoolName();
    bool safeCheck = platform->GetSysProperity(kSafeCheckProperty, "1") != "0";
    sp<VantrixNativeService> native(new VantrixNativeService(this, safeCheck));
    status_t status =
        defaultServiceManager()->addService(Utf8ToString16(kVantrixServiceName), native, false,
                                            IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT);
    if (status != OK) {
        ALOGE("%s add service %s failed %d", __func__, kVantrixServiceName, status);
    }
    IPCThreadState::self()->joinThreadPool();
}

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
    platform->SetCloudConfigFolder(folder);
    platform->PostUnorderedEvent(nullptr, MakeEvent(EVENT_ID_CONFIG_UPDATE));
}

void VantrixService::NotifyUserActivated()
{
    ALOGI("%s notify user activate", __func__);
    sp<Event> event = MakeEvent(EVENT_ID_USER_ACTIVATED);
    event->happenTime = TimeUtil::GetTimestampSecond();
    platform->PostAsyncEventToTarget(nullptr, kStorageManagerName, event);
}

void VantrixService::Dump(int fd, const std::vector<std::string> &args)
{
    if (args.empty()) {
        DumpPluginSummaryInfo(fd);
    } else if (args.size() >= 2 && args[0] == "plugin") {
        DumpPluginInfo(fd, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
}

void VantrixService::DumpPluginSummaryInfo(int fd)
{
    auto plugins = platform->GetPluginTable();
    dprintf(fd, "Load plugin %u:\n", static_cast<unsigned>(plugins.size()));
    for (const auto &[name, plugin] : plugins) {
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
    if (plugin == nullptr) {
        dprintf(fd, "plugin %s not exist", name.c_str());
        return;
    }
    plugin->Dump(fd, args);
}

}  // namespace Vantrix
}  // namespace android
