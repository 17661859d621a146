// The upload half of the log processor: the start-up recount and tidy, the moves into the
// "uploading" folders that a pack-log request asks for, and the upload gates.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logcollect/event_log_processor.h"
#include "logcollect/folder_scan.h"
#include "os/log.h"
#include "plugins/event_info_folder.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

using ScanEntry = FolderScan::ScanEntry;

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

std::vector<EventLogProcessor::PackFile> EventLogProcessor::GetLogFiles(const FolderWalker &folder,
                                                                        const FolderWalker &ueOff,
                                                                        const std::string &domain)
{
    const std::string pattern = PackPattern(domain);
    std::vector<ScanEntry> main = FolderScan::ScanFolder(folder, pattern, true, false, -1, false);
    std::vector<ScanEntry> off = FolderScan::ScanFolder(ueOff, pattern, true, false, -1, false);
    // Both lists are newest first; merged by whole seconds, a pack of "ue_off" goes before
    // a pack of the domain folder made in the same second.
    std::vector<PackFile> out;
    out.reserve(main.size() + off.size());
    size_t a = 0;
    size_t b = 0;
    while (a < main.size() || b < off.size()) {
        if (b < off.size() && (a == main.size() || off[b].mtimeSec >= main[a].mtimeSec)) {
            out.push_back({std::move(off[b].name), true});
            ++b;
        } else {
            out.push_back({std::move(main[a].name), false});
            ++a;
        }
    }
    return out;
}

void EventLogProcessor::DeleteTempFileInEventDir(const FolderWalker &folder)
{
    for (const ScanEntry &entry :
         FolderScan::ScanFolder(folder, kLeftoverPattern, false, false, -1, false)) {
        // Removed through the held folder as what it is: a link as a link, a folder with what
        // is in it, nothing through a link.
        ALOGI("%s remove leftover %s", __func__, folder.PathOf(entry.name).c_str());
        DeleteEntry(folder, entry.name);
    }
}

void EventLogProcessor::InitRecordLogCnt()
{
    const std::string workPath = WorkDir();
    const FolderWalker work = OpenWorkFolder();
    std::vector<ScanEntry> domains =
        FolderScan::ScanFolder(work, kPackDomainPattern, false, false, -1, false);
    if (domains.empty()) {
        ALOGD("%s find 9xx folder dir=%s size is 0", __func__, workPath.c_str());
        return;
    }
    for (const ScanEntry &entry : domains) {
        const std::string &domain = entry.name;
        // A domain folder that is no folder of its own (a link another user put there) is
        // left alone: the tidy below would empty whatever it leads to.
        const FolderWalker folder = work.Child(domain);
        if (!folder.ok()) {
            LogBadFolder(__func__, work.PathOf(domain), errno, "its packs are not counted");
            continue;
        }
        const FolderWalker ueOff = folder.Child(kUeOffFolder);
        // Newest first: the newest packs are the ones that stay within the quota.
        int32_t kept = 0;
        int32_t removed = 0;
        for (const PackFile &pack : GetLogFiles(folder, ueOff, domain)) {
            uint32_t id = FolderScan::GetPackEventId(pack.name);
            if (id == 0) {
                continue;
            }
            if (CountPacks(id, 1)) {
                DeleteEntry(pack.ueOff ? ueOff : folder, pack.name);
                CountPacks(id, -1);
                ++removed;
            } else {
                ++kept;
            }
        }
        DeleteTempFileInEventDir(folder);
        if (ueOff.ok()) {
            DeleteTempFileInEventDir(ueOff);
        }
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
    const FolderWalker work = OpenWorkFolder();
    for (const ScanEntry &domain :
         FolderScan::ScanFolder(work, kDomainPattern, false, false, -1, false)) {
        MovePacksOfDomain(work, domain.name);
    }
}

void EventLogProcessor::MovePacksOfDomain(const FolderWalker &work, const std::string &domain)
{
    // The domain folder and its upload folder are held; a link in the place of either is
    // never followed, so no pack moves to where it leads and no mode changes there.
    const FolderWalker folder = work.Child(domain);
    if (!folder.ok()) {
        LogBadFolder("ProcessUploadingLog", work.PathOf(domain), errno, "its packs are not moved");
        return;
    }
    std::vector<ScanEntry> packs =
        FolderScan::ScanFolder(folder, PackPattern(domain), false, false, -1, false);
    if (packs.empty()) {
        ALOGD("%s event %s no zip", "ProcessUploadingLog", domain.c_str());
        return;
    }
    const FolderWalker upload = folder.ChildOrMake(kUploadingFolder, kFolderMode);
    if (!upload.ok()) {
        LogBadFolder("ProcessUploadingLog", folder.PathOf(kUploadingFolder), errno,
                     "packs are not moved into it");
        return;
    }
    // Packs handed over before and not taken by the app give way to the new ones.
    uint64_t removed = 0;
    upload.Empty(removed);
    for (const ScanEntry &pack : packs) {
        uint32_t id = FolderScan::GetPackEventId(pack.name);
        if (id == 0) {
            continue;
        }
        CountPacks(id, -1);
        UniqueFd moved = folder.MoveFile(pack.name, upload, pack.name, true);
        if (moved.ok()) {
            FileUtil::ShareWithCompanion(moved.get(), kPackMode);
        } else if (errno != ENOENT) {
            const int error = errno;
            ALOGE("%s move file %s to %s failed, err:%d, %s", "MoveFile",
                  folder.PathOf(pack.name).c_str(), upload.PathOf(pack.name).c_str(), error,
                  strerror(error));
        }
    }
    // Handed over once a power cut cannot put the packs back (nor those removed from
    // "uploading" for them): both folders synced, once for all the moves.
    if (!upload.Sync() || !folder.Sync()) {
        const int error = errno;
        ALOGE("%s sync of the hand-over to %s failed, err:%d, %s", "ProcessUploadingLog",
              upload.path().c_str(), error, strerror(error));
    }
}

void EventLogProcessor::ProcessUploadingEvent()
{
    const FolderWalker work = OpenWorkFolder();
    const FolderWalker folder = work.Child(kInfoFolder);
    if (!folder.ok()) {
        if (errno != ENOENT) {
            LogBadFolder(__func__, work.PathOf(kInfoFolder), errno,
                         "information files are not moved");
        }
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
