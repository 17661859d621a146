// The cleaning half of the board-support log manager: limits, the reuse partition,
// compression and the cleaning report. Runs on the plugin's loop (see bsp_log_manager.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>

#include "bsplog/bsp_log_manager.h"
#include "bsplog/log_folder_util.h"
#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/file_util.h"
#include "utils/json_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"
#include "utils/zip_pack.h"

namespace android {
namespace Vantrix {
namespace {

constexpr const char *kReuseStatusProperty = "persist.sys.abreuse.abstatus";
// Entry names are dates: year-month-day, optionally followed by -hour:minute:second.
constexpr const char *kEntryTimeFormat = "%d-%d-%d-%d:%d:%d";
constexpr const char *kZipMark = ".zip";
// An archive being written; it holds the zip mark, so no cleaning takes it for a folder.
constexpr const char *kZipPartSuffix = ".zip.part";
constexpr uint64_t kBytesPerKiB = 1024;
constexpr uint64_t kBytesPerMiB = 1048576;
constexpr const char *kRamdumpPrefix = "ramdump_";

// Limits are KiB; a limit too large to be counted in bytes is no practical limit.
uint64_t KiBToBytes(uint64_t kib)
{
    return kib > UINT64_MAX / kBytesPerKiB ? UINT64_MAX : kib * kBytesPerKiB;
}

bool HasZipMark(const std::string &name)
{
    return name.find(kZipMark) != std::string::npos;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Takes `min` to `max` digits at `pos`, as many as there are.
bool TakeDigits(const std::string &text, size_t &pos, size_t min, size_t max)
{
    size_t count = 0;
    while (count < max && pos + count < text.size() && IsDigit(text[pos + count])) {
        count++;
    }
    pos += count;
    return count >= min;
}

bool TakeChar(const std::string &text, size_t &pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        pos++;
        return true;
    }
    return false;
}

// At `pos`: \d{4}-\d{1,2}-\d{1,2}_\d{1,2}-\d{1,2}-\d{1,2}.*\..*
bool MatchesRamdumpTime(const std::string &text, size_t pos)
{
    if (!(TakeDigits(text, pos, 4, 4) && TakeChar(text, pos, '-') && TakeDigits(text, pos, 1, 2) &&
          TakeChar(text, pos, '-') && TakeDigits(text, pos, 1, 2) && TakeChar(text, pos, '_') &&
          TakeDigits(text, pos, 1, 2) && TakeChar(text, pos, '-') && TakeDigits(text, pos, 1, 2) &&
          TakeChar(text, pos, '-'))) {
        return false;
    }
    // The last number needs one digit; a "." must follow somewhere after it.
    return pos < text.size() && IsDigit(text[pos]) && text.find('.', pos + 1) != std::string::npos;
}

// Whether the whole name matches
//   ramdump_.*_\d{4}-\d{1,2}-\d{1,2}_\d{1,2}-\d{1,2}-\d{1,2}.*\..*
// Written out rather than run through std::regex: it is linear in the name's length, cannot
// throw, and a folder may hold thousands of names. As in that expression, "." never
// matches a line break.
bool IsRamdumpName(const std::string &name)
{
    const std::string prefix = kRamdumpPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] == '_' && MatchesRamdumpTime(name, i + 1)) {
            return true;
        }
    }
    return false;
}

// The date text of a ramdump file name: the third "_" piece, "-", and the time up to the
// next "." (the fourth piece when that text holds another "_"), cut to the 19 characters
// of a date and time.
std::string RamdumpTimeText(const std::string &name)
{
    std::list<std::string> pieces = StringUtil::SplitStr(name, '_');
    std::vector<std::string> parts(pieces.begin(), pieces.end());
    std::string date = parts.size() > 2 ? parts[2] : std::string();
    std::string time;
    size_t skip = 0;
    for (size_t i = 0; i < 3 && i < parts.size(); ++i) {
        skip += parts[i].size() + 1;
    }
    if (parts.size() > 3 && skip <= name.size()) {
        time = name.substr(skip);
        time = time.substr(0, time.find('.'));
        if (time.find('_') != std::string::npos) {
            time = parts[3];
        }
    }
    std::string text = date + "-" + time;
    if (text.size() > kRamdumpTimeTextMax) {
        text.resize(kRamdumpTimeTextMax);
    }
    return text;
}

// Appends the regular files below the open folder; subfolders are entered relative to it,
// never through a link.
void ListFilesBelow(DIR *dir, const std::string &path, std::vector<std::string> &out)
{
    int fd = dirfd(dir);
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string child = path + "/" + name;
        if (S_ISREG(st.st_mode)) {
            out.push_back(child);
        } else if (S_ISDIR(st.st_mode)) {
            int childFd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR *childDir = childFd < 0 ? nullptr : fdopendir(childFd);
            if (childDir == nullptr) {
                if (childFd >= 0) {
                    close(childFd);
                }
                ALOGE("%s Open dir error...", "getZipFileList");
                continue;
            }
            UniqueDir owner(childDir);
            ListFilesBelow(childDir, child, out);
        }
        // Links, pipes and devices are not packed: a link may lead out of the log folder.
    }
}

}  // namespace

bool CompareTimeStrExpired(const std::string &name, int64_t expiredTime, bool ramdumpMode)
{
    std::string text = name;
    if (ramdumpMode) {
        ALOGD("%s isOldRamdumpFileFormat, fileName %s", __func__, name.c_str());
        text = RamdumpTimeText(name);
    }
    int64_t folderTime = TimeUtil::DateStrToTime(text, kEntryTimeFormat);
    ALOGD("%s folderTime %zu expiredTime %zu", __func__, static_cast<size_t>(folderTime),
          static_cast<size_t>(expiredTime));
    return folderTime <= expiredTime;
}

int getZipFileList(const std::string &folder, std::vector<std::string> &out)
{
    UniqueDir dir = LogFolderUtil::OpenFolder(folder);
    if (!dir) {
        ALOGE("%s Open dir error...", __func__);
        return 1;
    }
    ListFilesBelow(dir.get(), folder, out);
    return 0;
}

bool BSPLogManager::isReuseOpen()
{
    PluginContext *ctx = GetPluginContext();
    return ctx != nullptr && ctx->GetSysProperity(kReuseStatusProperty, "no") == "yes";
}

std::string BSPLogManager::ReusePath(const sp<BSPLogConfig> &rule,
                                     const sp<BSPLogConfig> &parent) const
{
    std::string path = reuseRoot + "/";
    if (parent != nullptr) {
        path += parent->GetFolderName() + "/";
    }
    return path + rule->GetFolderName();
}

void BSPLogManager::CleanAll()
{
    for (const auto &rule : rules) {
        const std::string fullPath = GetFullPath(rule);
        if (fullPath.find(kSdcardMark) != std::string::npos && !sdcardReady) {
            continue;
        }
        CleanOne(rule, fullPath, fullPath);
        for (const auto &child : rule->GetChildren()) {
            CleanOne(child, ChildPath(rule, child), VendorChildPath(rule, child));
        }
    }
}

void BSPLogManager::CleanOne(const sp<BSPLogConfig> &rule, const std::string &path,
                             const std::string &vendorPath)
{
    if (!rule->GetIsInVendor()) {
        CheckAndClean(path);
        return;
    }
    sp<ILogMgr> service = getVendorAidlService();
    if (service == nullptr) {
        ALOGE("%s Vantrix Vendor Aidl is null!!! skip clean", "CleanAll");
        return;
    }
    bool accepted = false;
    bool ok = service->triggerClean(vendorPath, &accepted).isOk() && accepted;
    ALOGI("%s Trigger Clean to Aidl %s!", "CleanAll",
          ok ? "success!" : "Failed! Please Check Vendor Aidl log!");
}

bool BSPLogManager::ScanFolder(const char *func, const std::string &folder,
                               std::deque<std::string> &names, const sp<BSPLogConfig> &rule,
                               uint64_t &total)
{
    // The folder itself, never a link in its place: its entries are deleted.
    UniqueDir dir = LogFolderUtil::OpenFolder(folder);
    if (!dir) {
        ALOGE("%s BSPLogManager: CheckAndClean: can not open dir %s ", func, folder.c_str());
        return false;
    }
    const bool ramdump = rule != nullptr && rule->GetWatchSSRRamdumpHack();
    int fd = dirfd(dir.get());
    struct dirent *entry;
    while ((entry = readdir(dir.get())) != nullptr) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (ramdump && !IsRamdumpName(name)) {
            ALOGW("%s OldRamdumpFileFormatHack: fileName %s not matched regex, skip!", func,
                  name.c_str());
            continue;
        }
        names.push_back(name);
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone since it was listed
        }
        if (S_ISREG(st.st_mode)) {
            if (HasZipMark(name)) {
                ALOGD("%s BSPLogManager: Detected zipped log %s ", func, name.c_str());
            }
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            total += FileUtil::GetDirectorySize(folder + "/" + name);
        } else {
            ALOGI(
                "%s BSPLogManager: Only directory with date named is allowed, but unknown file "
                "%s was detected!!",
                func, name.c_str());
        }
    }
    return true;
}

uint64_t BSPLogManager::getDirTotalSize(const std::string &folder, std::deque<std::string> &names,
                                        const sp<BSPLogConfig> &rule)
{
    uint64_t total = 0;
    ScanFolder(__func__, folder, names, rule, total);
    return total;
}

bool BSPLogManager::DeleteFileUpdateDirConfig(const std::string &path, uint64_t &total,
                                              std::deque<std::string> &names)
{
    uint64_t removed = 0;
    int result = FileUtil::DeleteDirectoryOrFile(path, removed, true);
    int err = errno;
    if (!names.empty()) {
        names.pop_front();
    }
    if (result == 0) {
        ALOGI("%s DeleteDirectoryOrFile succeed, removed size %zu bytes (%zu MB)", __func__,
              static_cast<size_t>(removed), static_cast<size_t>(removed / kBytesPerMiB));
        // An entry that grew since it was measured must not wrap the total around.
        total = total > removed ? total - removed : 0;
        return true;
    }
    ALOGE("%s remove %s failed! error:%s. skipped this file for now..., ", __func__, path.c_str(),
          strerror(err));
    // So that a later pass may succeed; a link is left as it is.
    LogFolderUtil::SetMode(path, 0777);
    return false;
}

bool BSPLogManager::CheckAndClean(const std::string &path)
{
    sp<BSPLogConfig> parent;
    sp<BSPLogConfig> rule = GetConfigByFolderName(path, parent);
    if (rule == nullptr) {
        ALOGE("%s get config failed for %s!!", __func__, path.c_str());
        return false;
    }
    if (!rule->GetChildren().empty()) {
        ALOGD("%s found children items, ignore master folder clean", __func__);
        return false;
    }
    ALOGI("%s Start CheckAndClean %s", __func__, path.c_str());
    std::deque<std::string> names;
    uint64_t sizeBefore = 0;
    if (!ScanFolder(__func__, path, names, rule, sizeBefore)) {
        return false;
    }
    uint64_t total = sizeBefore;
    const uint64_t maxBytes = KiBToBytes(rule->GetMaxSize());
    if (rule->GetNeedPushEventOnly()) {
        if (maxBytes < total) {
            SendEventToDft(path, sizeBefore, sizeBefore, false, 0, 0);
        }
        return true;
    }
    if (names.empty()) {
        ALOGI("%s %s is empty, no need clean!", __func__, path.c_str());
        return true;
    }
    std::sort(names.begin(), names.end());

    const bool reuseOpen = isReuseOpen();
    const bool ramdump = rule->GetWatchSSRRamdumpHack();
    const uint32_t maxNumber = rule->GetMaxLogNumber();
    const uint32_t validDay = rule->GetValidDay();
    const int64_t dayOffset = static_cast<int64_t>(validDay) * kSecondsPerDay;
    const uint64_t reuseMaxBytes = KiBToBytes(rule->GetReuseMaxSize());
    // A rule given by path has no folder of its own on the reuse partition: its copies would
    // land in the partition's root among the other folders' copies, which making room deletes.
    const bool hasReuseFolder =
        !rule->GetFolderName().empty() && (parent == nullptr || !parent->GetFolderName().empty());
    const std::string reusePath = ReusePath(rule, parent);
    int64_t reuseClearSize = 0;
    int64_t reuseMoveSize = 0;
    bool overSize = false;
    int64_t now = TimeUtil::GetCurrentTime();

    auto withinLimits = [&]() {
        now = TimeUtil::GetCurrentTime();
        return (maxNumber == 0 || names.size() <= maxNumber) &&
               (maxBytes == 0 || total <= maxBytes) &&
               (validDay == 0 || names.empty() ||
                !CompareTimeStrExpired(names.front(), now - dayOffset, ramdump));
    };
    while (!withinLimits()) {
        if (names.empty()) {
            ALOGW("%s %s is clean, should not enter clean loop again!", __func__, path.c_str());
            break;
        }
        const std::string entry = names.front();
        const std::string entryPath = path + "/" + entry;
        const std::string reuseEntryPath = reusePath + "/" + entry;
        ALOGI("%s %s: fullPath: %s; reusePath: %s; reuseFullPath: %s", __func__, entry.c_str(),
              entryPath.c_str(), reusePath.c_str(), reuseEntryPath.c_str());
        // Once the size limit has caused a removal the pass is reported, even when the
        // count or age limit makes the last removals.
        overSize = overSize || (maxBytes != 0 && total > maxBytes);
        ALOGI(
            "%s Real Clean: fileName %s, fileNameList size %zu, totalSize %zu, NowTime %zu, "
            "OffsetDay %zu, time offset %zu",
            __func__, entry.c_str(), names.size(), static_cast<size_t>(total),
            static_cast<size_t>(now), static_cast<size_t>(validDay),
            static_cast<size_t>(dayOffset));
        ALOGI("%s Reuse max size is : %ld", __func__, static_cast<long>(rule->GetReuseMaxSize()));

        struct stat st {};
        const bool exists = lstat(entryPath.c_str(), &st) == 0;
        const bool isDir = exists && S_ISDIR(st.st_mode);
        // Only folders and regular files are copied: a link would be copied from its target.
        const bool copyable = isDir || (exists && S_ISREG(st.st_mode));
        if (!reuseOpen || reuseMaxBytes == 0 || !hasReuseFolder || !copyable) {
            ALOGI("%s Delete File By Inital Logic.", __func__);
            DeleteFileUpdateDirConfig(entryPath, total, names);
            continue;
        }
        std::deque<std::string> reuseNames;
        uint64_t reuseTotal = getDirTotalSize(reusePath, reuseNames, rule);
        std::sort(reuseNames.begin(), reuseNames.end());
        std::deque<std::string> entryNames;
        const uint64_t entrySize = isDir ? getDirTotalSize(entryPath, entryNames, rule)
                                         : static_cast<uint64_t>(st.st_size);
        if (reuseMaxBytes < entrySize) {
            ALOGI("%s Log %s size is too large to move file.", __func__, entryPath.c_str());
            DeleteFileUpdateDirConfig(entryPath, total, names);
            break;
        }
        const uint64_t reuseBefore = reuseTotal;
        bool madeRoom = true;
        while (isReuseOpen() && reuseTotal + entrySize > reuseMaxBytes && !reuseNames.empty()) {
            const std::string victim = reusePath + "/" + reuseNames.front();
            ALOGI("%s Start delete A/B reused partition file: %s", __func__, victim.c_str());
            if (!DeleteFileUpdateDirConfig(victim, reuseTotal, reuseNames)) {
                madeRoom = false;
                break;
            }
        }
        if (!madeRoom) {
            DeleteFileUpdateDirConfig(entryPath, total, names);
            break;
        }
        ALOGI("%s Start move file to A/B reused partition.", __func__);
        LogFolderUtil::CreateFolder(reusePath, kBspFolderUid, kBspFolderGid, kBspFolderMode);
        if (isReuseOpen()) {
            if (FileUtil::CopyFileOrDirectory(entryPath, reuseEntryPath)) {
                ALOGI("%s Move file %s to A/B reused partition %s succeed, moved size %d bytes.",
                      __func__, entryPath.c_str(), reusePath.c_str(),
                      static_cast<int>(std::min<uint64_t>(entrySize, INT_MAX)));
                reuseMoveSize = static_cast<int64_t>(entrySize);
            } else {
                ALOGE("%s Move file %s to A/B reused partition %s  failed, error: %s", __func__,
                      entryPath.c_str(), reusePath.c_str(), strerror(errno));
            }
        }
        reuseClearSize = static_cast<int64_t>(reuseBefore - reuseTotal);
        DeleteFileUpdateDirConfig(entryPath, total, names);
    }

    bool compressed = true;
    if (rule->GetNeedCompress() && !names.empty()) {
        compressed = CompressFolder(path, names, overSize, total);
    }
    // A failed compression leaves the folder as it was, but the cleaning before it happened
    // and is reported.
    if (overSize) {
        SendEventToDft(path, sizeBefore, total, reuseOpen, reuseClearSize, reuseMoveSize);
    }
    return compressed;
}

bool BSPLogManager::CompressFolder(const std::string &path, const std::deque<std::string> &names,
                                   bool overSize, uint64_t &total)
{
    // The newest entry is being written and stays as it is.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string &name = names[i];
        if (StringUtil::EndsWith(name, kZipPartSuffix)) {
            // Left by a compression that was stopped (a kill): its folder is still whole.
            ALOGI("%s remove unfinished archive %s", "CheckAndClean", name.c_str());
            unlink((path + "/" + name).c_str());
            continue;
        }
        if (HasZipMark(name)) {
            continue;
        }
        const std::string folder = path + "/" + name;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Only date folders are packed; a file (or a link) stays as it is.
            ALOGD("%s %s is not a folder, not compressed", "CheckAndClean", folder.c_str());
            continue;
        }
        std::vector<std::string> files;
        if (getZipFileList(folder, files) != 0) {
            ALOGE("%s get file list for compress failed!!", "CheckAndClean");
            return false;
        }
        if (!CompressOne(folder, files)) {
            return false;
        }
        uint64_t removed = 0;
        FileUtil::DeleteDirectoryOrFile(folder, removed, true);
    }
    ALOGD("%s Get Total Size again after compress done.", "CheckAndClean");
    if (!overSize) {
        return true;
    }
    UniqueDir dir = LogFolderUtil::OpenFolder(path);
    if (!dir) {
        return true;
    }
    total = 0;
    int fd = dirfd(dir.get());
    struct dirent *entry;
    while ((entry = readdir(dir.get())) != nullptr) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode) && HasZipMark(name)) {
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            total += FileUtil::GetDirectorySize(path + "/" + name);
        }
    }
    if (closedir(dir.release()) != 0) {
        ALOGE("%s Close Dir failed!", "CheckAndClean");
    }
    return true;
}

bool BSPLogManager::CompressOne(const std::string &folder, const std::vector<std::string> &files)
{
    // The archive is written under a name of its own and takes its name only when it is
    // whole and on storage, and the folder goes only after that: a kill or a full disk leaves
    // the folder and at most an unfinished archive, which the next cleaning removes.
    const std::string zipPath = folder + kZipMark;
    const std::string partPath = folder + kZipPartSuffix;
    struct stat st {};
    // An older archive, or anything put in its place, is replaced and never written
    // through.
    if (lstat(partPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        unlink(partPath.c_str());
    }
    ZipPack pack;
    if (!pack.CreateZip(partPath)) {
        if (compressFailures.Failed(errno)) {
            ALOGE("%s Create new zip failed!!", "CheckAndClean");
        }
        unlink(partPath.c_str());
        return false;
    }
    pack.AddFiles(files);
    bool whole = pack.Close();
    int error = errno;
    if (whole) {
        UniqueFd fd(open(partPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        whole = fd.ok() && fsync(fd.get()) == 0;
        error = errno;
    }
    if (!whole || rename(partPath.c_str(), zipPath.c_str()) != 0) {
        error = whole ? errno : error;
        if (compressFailures.Failed(error)) {
            ALOGE("%s compress %s failed: %s, the folder is kept", "CheckAndClean", folder.c_str(),
                  strerror(error));
        }
        unlink(partPath.c_str());
        return false;
    }
    compressFailures.Succeeded("CheckAndClean", zipPath);
    LogFolderUtil::SetMode(zipPath, kBspZipMode);
    return true;
}

void BSPLogManager::SendEventToDft(const std::string &dirFullPath, uint64_t sizeBefore,
                                   uint64_t sizeAfter, bool reuseOpen, int64_t reuseClearSize,
                                   int64_t reuseMoveSize)
{
    Json::Value report(Json::objectValue);
    report["DirFullPath"] = dirFullPath;
    report["DirSizeBefore"] = static_cast<Json::UInt64>(sizeBefore);
    report["DirSizeAfter"] = static_cast<Json::UInt64>(sizeAfter);
    report["IsReuseOpen"] = reuseOpen;
    report["ReuseClearSize"] = static_cast<Json::Int64>(reuseClearSize);
    report["ReuseMoveSize"] = static_cast<Json::Int64>(reuseMoveSize);
    ALOGI(
        "%s Sending Event To Dft, dirFullPath: %s, dirSizeBefore %zu (%f M), dirSizeAfter %zu "
        "(%f M), isReuseOpen: %d, reuseClearSize: %ld, reuseMoveSize: %ld\n",
        __func__, dirFullPath.c_str(), static_cast<size_t>(sizeBefore),
        static_cast<double>(sizeBefore) / kBytesPerMiB, static_cast<size_t>(sizeAfter),
        static_cast<double>(sizeAfter) / kBytesPerMiB, reuseOpen ? 1 : 0,
        static_cast<long>(reuseClearSize), static_cast<long>(reuseMoveSize));
    SendEventToDft(report);
}

void BSPLogManager::SendEventToDft(const Json::Value &report)
{
    PluginContext *ctx = GetPluginContext();
    if (ctx == nullptr) {
        return;
    }
    sp<Event> event(new Event(kBspReportSender));
    event->eventId = EVENT_ID_BSP_LOG_REPORT;
    event->type = EVENT_TYPE_STATICS;
    event->happenTime = static_cast<uint64_t>(TimeUtil::GetCurrentTime());
    event->SetValue(EVENT_KEY_PARAM_LIST, JsonUtil::ConvertJsonToStr(report));
    ctx->InsertEventToPipeline(kBspReportPipeline, event);
}

}  // namespace Vantrix
}  // namespace android
