// The upload half of the log processor: the start-up recount and tidy, the moves into the
// "uploading" folders that a pack-log request asks for, and the upload gates.
#include <sys/stat.h>
#include <unistd.h>

#include "logcollect/event_log_processor.h"
#include "os/log.h"
#include "plugins/event_info_folder.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/folder_walker.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

// Domain folders whose packs are handed over to the app.
constexpr const char *kDomainPattern = "9\\d{2}";
// Domain folders the start-up recount and tidy look after: also those of the events from
// 800,000,000, whose packs are made the same way and must not keep half a pack either.
constexpr const char *kPackDomainPattern = "[89]\\d{2}";
// Every name of a domain folder that is not a pack, "ue_off" or "uploading".
constexpr const char *kLeftoverPattern =
    "^(?!((EventId_\\S+_\\d{14}_\\d{9}.zip)|(ue_off)|(uploading)))\\S*$";
constexpr const char *kInfoFolder = "0";
constexpr const char *kFactoryProp = "ro.boot.factorybuild";
constexpr const char *kRegionProp = "ro.orba.build.region";
constexpr const char *kSerialProp = "ro.ril.oem.sno";
constexpr const char *kSecondSerialProp = "ro.ril.oem.psno";
constexpr const char *kUnknown = "unknown";
// Values of DevInfo::SetUploadSwitch.
constexpr int32_t kSwitchOff = 0;
constexpr int32_t kSwitchOn = 1;
constexpr int32_t kSwitchOnCtrl = 2;

std::string PackPattern(const std::string &domain)
{
    return "EventId_\\S+_\\d{14}_" + domain + "\\d{6}.zip";
}

}  // namespace

void EventLogProcessor::GetLogFiles(const std::string &folder, const std::string &domain,
                                    std::vector<std::string> &out)
{
    const std::string pattern = PackPattern(domain);
    std::vector<ScanEntry> main = ScanFolder(folder, pattern, true, true, -1, false);
    std::vector<ScanEntry> off =
        ScanFolder(folder + "/" + kUeOffFolder + "/", pattern, true, true, -1, false);
    // Both lists are newest first; merged by whole seconds, a pack of "ue_off" goes before
    // a pack of the domain folder made in the same second.
    out.clear();
    out.reserve(main.size() + off.size());
    size_t a = 0;
    size_t b = 0;
    while (a < main.size() || b < off.size()) {
        if (b < off.size() && (a == main.size() || off[b].mtimeSec >= main[a].mtimeSec)) {
            out.push_back(std::move(off[b++].name));
        } else {
            out.push_back(std::move(main[a++].name));
        }
    }
}

void EventLogProcessor::DeleteTempFileInEventDir(const std::string &folder)
{
    for (const ScanEntry &entry : ScanFolder(folder, kLeftoverPattern, false, true, -1, false)) {
        struct stat st {};
        if (lstat(entry.name.c_str(), &st) != 0) {
            continue;
        }
        ALOGI("%s remove leftover %s", __func__, entry.name.c_str());
        if (S_ISDIR(st.st_mode)) {
            uint64_t removed = 0;
            FileUtil::DeleteDirectoryOrFile(entry.name, removed, true);
        } else {
            FileUtil::DeleteFile(entry.name);
        }
    }
}

void EventLogProcessor::InitRecordLogCnt()
{
    const std::string work = WorkDir();
    std::vector<std::string> domains;
    GetFileInDirByPattern(work, kPackDomainPattern, false, false, -1, domains);
    if (domains.empty()) {
        ALOGD("%s find 9xx folder dir=%s size is 0", __func__, work.c_str());
        return;
    }
    for (const std::string &domain : domains) {
        const std::string folder = work + domain;
        std::vector<std::string> packs;
        GetLogFiles(folder, domain, packs);
        // Newest first: the newest packs are the ones that stay within the quota.
        int32_t kept = 0;
        int32_t removed = 0;
        for (const std::string &pack : packs) {
            uint32_t id = GetPackEventId(pack);
            if (id == 0) {
                continue;
            }
            if (CountPacks(id, 1)) {
                FileUtil::DeleteFile(pack);
                CountPacks(id, -1);
                ++removed;
            } else {
                ++kept;
            }
        }
        DeleteTempFileInEventDir(folder);
        DeleteTempFileInEventDir(folder + "/" + kUeOffFolder + "/");
        // What the counters start from: the packs left in the folder and its "ue_off".
        ALOGI("%s domain %s: %d packs counted, %d over the quota removed", __func__, domain.c_str(),
              kept, removed);
    }
}

int EventLogProcessor::CheckAndProcessUploadEvent()
{
    if (mPool == nullptr || mPool->GetBusyCount() == 0) {
        ProcessUploadingLog();
        ProcessUploadingEvent();
        return 0;
    }
    sp<EventLogProcessor> self(this);
    sp<EventLoop> loop = WorkLoop();
    if (loop != nullptr) {
        loop->AddTask([self]() { self->ProcessUploadEvent(); }, 0, false);
    } else {
        ProcessUploadEvent();
    }
    return 1;
}

void EventLogProcessor::ProcessUploadEvent()
{
    ALOGI("%s start process upload event", __func__);
    WaitForLogTasks(0);
}

void EventLogProcessor::WaitForLogTasks(int32_t tries)
{
    // Packs that are still being written are invisible under their temporary names, so
    // the wait only lets the packs that are about to be finished go with this request.
    // The loop is not blocked meanwhile: each look is a task of its own.
    while (mPool != nullptr && mPool->GetBusyCount() > 0 && tries < kUploadWaitTries) {
        ++tries;
        sp<EventLoop> loop = WorkLoop();
        if (loop != nullptr) {
            sp<EventLogProcessor> self(this);
            loop->AddTask([self, tries]() { self->WaitForLogTasks(tries); }, kUploadWaitSec, false);
            return;
        }
        sleep(static_cast<unsigned>(kUploadWaitSec));
    }
    ProcessUploadingLog();
    ProcessUploadingEvent();
    ALOGI("%s end process upload event", "ProcessUploadEvent");
}

void EventLogProcessor::ProcessUploadingLog()
{
    std::vector<std::string> domains;
    GetFileInDirByPattern(WorkDir(), kDomainPattern, false, false, -1, domains);
    for (const std::string &domain : domains) {
        MovePacksOfDomain(domain);
    }
}

void EventLogProcessor::MovePacksOfDomain(const std::string &domain)
{
    const std::string folder = WorkDir() + domain + "/";
    std::vector<std::string> packs;
    GetFileInDirByPattern(folder, PackPattern(domain), false, false, -1, packs);
    if (packs.empty()) {
        ALOGD("%s event %s no zip", "ProcessUploadingLog", domain.c_str());
        return;
    }
    const std::string upload = folder + kUploadingFolder + "/";
    if (!FileUtil::CreateDirectory(upload, kFolderMode)) {
        return;
    }
    // Packs handed over before and not taken by the app give way to the new ones.
    uint64_t removed = 0;
    FileUtil::DeleteDirectoryOrFile(upload, removed, false);
    for (const std::string &name : packs) {
        uint32_t id = GetPackEventId(name);
        if (id == 0) {
            continue;
        }
        CountPacks(id, -1);
        if (FileUtil::MoveFile(folder + name, upload + name)) {
            FileUtil::ChangeMode(upload + name, kPackMode);
        }
    }
}

void EventLogProcessor::ProcessUploadingEvent()
{
    // The folder is held from here on, never reached through a link.
    const FolderWalker folder = FolderWalker::Open(WorkDir()).Child(kInfoFolder);
    if (!folder.ok()) {
        return;
    }
    // Under the folder's lock, which the information writer holds while it writes a line.
    if (EventInfoFolder::MoveInfoFiles(folder) < 0) {
        ALOGI("%s failed create uploading folder", __func__);
    }
}

bool EventLogProcessor::CanUpload()
{
    PluginContext *ctx = GetPluginContext();
    const std::string uploadSwitch = DevInfo::GetUploadSwitch(ctx);
    if (uploadSwitch != kUploadOn) {
        ALOGI("%s dev swtich %s", __func__, uploadSwitch.c_str());
        return false;
    }
    if (ctx == nullptr) {
        return false;
    }
    if (ctx->GetSysProperity(kFactoryProp, "") == "1") {
        ALOGI("%s factory mode, no upload", __func__);
        return false;
    }
    const std::string region = ctx->GetSysProperity(kRegionProp, "");
    if (region == "CN" || region == "cn") {
        return IsNotExpired();
    }
    ALOGI("%s region not support upload", __func__);
    return false;
}

bool EventLogProcessor::IsNotExpired()
{
    const SummaryQuota summary = EventQuotaXmlParser::getInstance()->GetSummaryQuota(
        ConfigDir(EventQuotaXmlParser::kFileName), mVersion);
    const int64_t active = static_cast<int64_t>(DevInfo::GetActivateTime());
    const int64_t now = static_cast<int64_t>(TimeUtil::GetTimestampSecond());
    if (now <= active + static_cast<int64_t>(summary.level1Month) * kMonthSec) {
        return true;
    }
    bool allowed;
    if (now < active + static_cast<int64_t>(summary.level2Month) * kMonthSec) {
        allowed = CanUploadRatio(summary.level1Max);
    } else if (now < active + static_cast<int64_t>(summary.level3Month) * kMonthSec) {
        allowed = CanUploadRatio(summary.level2Max);
    } else if (now < active + static_cast<int64_t>(summary.uploadExpireYear) * kYearSec) {
        allowed = CanUploadRatio(summary.level3Max);
    } else {
        ALOGW("%s upload expired, close upload active=%ld", __func__, static_cast<long>(active));
        allowed = false;
    }
    if (!allowed) {
        DevInfo::SetUploadSwitch(GetPluginContext(), kSwitchOnCtrl);
    }
    return allowed;
}

bool EventLogProcessor::CanUploadRatio(uint32_t value)
{
    PluginContext *ctx = GetPluginContext();
    std::string serial = ctx != nullptr ? ctx->GetSysProperity(kSerialProp, kUnknown) : kUnknown;
    if (serial == kUnknown || serial.empty()) {
        serial = ctx != nullptr ? ctx->GetSysProperity(kSecondSerialProp, kUnknown) : kUnknown;
    }
    if (serial == kUnknown || serial.empty()) {
        ALOGW("%s unknown curent state, close upload", __func__);
        return false;
    }
    const uint32_t digit =
        (static_cast<uint32_t>(static_cast<unsigned char>(serial.back())) - uint32_t{'0'}) % 10;
    if (digit >= value) {
        ALOGW("%s last number larger raito %u, level=%u, close upload", __func__, digit, value);
        return false;
    }
    return true;
}

void EventLogProcessor::ProcessCfgOrUeUpdate(const sp<Event> &event)
{
    PluginContext *ctx = GetPluginContext();
    const int32_t update = event->GetIntValue(EVENT_UE_UPDATE);
    int32_t next;
    if (event->eventId == EVENT_ID_CONFIG_UPDATE && DevInfo::GetUploadSwitch(ctx) == "off") {
        next = kSwitchOff;
    } else if (event->eventId != EVENT_ID_CONFIG_UPDATE && update == 0) {
        next = kSwitchOff;
    } else {
        next = IsNotExpired() ? kSwitchOn : kSwitchOnCtrl;
    }
    DevInfo::SetUploadSwitch(ctx, next);
    ALOGI("%s event %u, upload switch %d", __func__, event->eventId, next);
}

}  // namespace Vantrix
}  // namespace android
