// The cleaning half of the board-support log manager: limits, the reuse partition,
// compression and the cleaning report. Runs on the plugin's loop (see bsp_log_manager.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>

#include "bsplog/bsp_log_manager.h"
#include "bsplog/log_folder_util.h"
#include "core/event.h"
#include "os/log.h"
#include "os/root_path.h"
#include "os/unique_fd.h"
#include "utils/json_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace android {
namespace Vantrix {
namespace {

// Read afresh on each isReuseOpen call. Only the exact value "yes" opens the reuse partition; "no"
// is the fallback handed to the property lookup.
constexpr const char *kReuseStatusProperty = "persist.sys.abreuse.abstatus";
// Entry names are dates: year-month-day, optionally followed by -hour:minute:second.
constexpr const char *kEntryTimeFormat = "%d-%d-%d-%d:%d:%d";
constexpr uint64_t kBytesPerKiB = 1024;
constexpr uint64_t kBytesPerMiB = 1048576;
constexpr const char *kRamdumpPrefix = "ramdump_";
// The cleaning pass's lines carry the name of the operation that runs it, whichever step
// writes them.
constexpr const char *kCleanFunc = "CheckAndClean";

// Limits are KiB; a limit too large to be counted in bytes is no practical limit.
uint64_t KiBToBytes(uint64_t kib)
{
    // Tested by division before multiplying, because the product itself could wrap to a small
    // number and make a huge limit a tiny one. 2048 KiB gives 2097152 bytes, and 0 stays 0, which
    // callers treat as a value of its own.
    return kib > UINT64_MAX / kBytesPerKiB ? UINT64_MAX : kib * kBytesPerKiB;
}

bool HasZipMark(const std::string &name)
{
    return name.find(kBspZipMark) != std::string::npos;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Takes `min` to `max` digits at `pos`, as many as there are.
bool TakeDigits(const std::string &text, size_t &pos, size_t min, size_t max)
{
    // Taking greedily needs no backtracking, since the callers expect a non-digit after each
    // number: in "2024-123-" the month takes "12" and the following '-' test fails on "3". `pos`
    // moves even when too few digits were found, so a caller has to give up on false.
    size_t count = 0;
    while (count < max && pos + count < text.size() && IsDigit(text[pos + count])) {
        count++;
    }
    pos += count;
    return count >= min;
}

// Moves `pos` only on a match; at the end of the text it returns false without reading.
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
    // The order of the operands is the grammar: each call consumes text from where the one before
    // stopped, and && ends the match at the first failure. `pos` is a copy, so a failed attempt
    // leaves the search in IsRamdumpName where it was.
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
    // Every "_" after the prefix is tried, as the free text before the date may hold some itself.
    // The "_" of the prefix does not count: "ramdump_a_2024-01-02_03-04-05.zip" matches, while
    // "ramdump_2024-01-02_03-04-05.zip" does not, since its only later "_" stands before "03-04".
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
    // For "ramdump_a_2024-01-02_03-04-05.zip" the third piece is "2024-01-02". The first three
    // pieces and their separators take 8 + 2 + 11 = 21 characters, the rest up to the "." is
    // "03-04-05", and the result is "2024-01-02-03-04-05", exactly 19 characters.
    std::list<std::string> pieces = StringUtil::SplitStr(name, '_');
    std::vector<std::string> parts(pieces.begin(), pieces.end());
    std::string date = parts.size() > 2 ? parts[2] : std::string();
    std::string time;
    size_t skip = 0;
    for (size_t i = 0; i < 3 && i < parts.size(); ++i) {
        skip += parts[i].size() + 1;
    }
    // substr throws when its start lies past the end, hence the test of `skip`. With fewer than
    // four pieces the time stays empty and the text ends in "-".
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

}  // namespace

// The bound is inclusive: an entry whose time equals `expiredTime` has expired. The caller
// subtracts the days to keep from the current time beforehand. In ramdump mode the date is first
// cut out of the file name; otherwise the whole name is taken as the date.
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

// Without a plugin context the partition counts as closed. The property can change while a pass
// runs, so MakeReuseRoom and CopyOldestToReuse ask again instead of relying on the answer stored
// at the start of the pass.
bool BSPLogManager::isReuseOpen()
{
    PluginContext *ctx = GetPluginContext();
    return ctx != nullptr && ctx->GetSysProperity(kReuseStatusProperty, "no") == "yes";
}

// Mirrors the rule tree below the reuse root: a rule "b" under a parent "a" gives reuseRoot +
// "/a/b", and without a parent reuseRoot + "/b". `rule` must not be null; `parent` may be.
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
        // The skip covers the rule's children as well, since the loop over them is further down in
        // the same round.
        if (fullPath.find(kSdcardMark) != std::string::npos && !sdcardReady) {
            continue;
        }
        CleanOne(rule, fullPath, fullPath);
        for (const auto &child : rule->GetChildren()) {
            CleanOne(child, ChildPath(rule, child), VendorChildPath(rule, child));
        }
    }
}

// `path` is used when this process cleans the folder itself, `vendorPath` when the vendor service
// is asked to do it. The result of CheckAndClean is dropped, so a folder that fails does not keep
// CleanAll from the next one.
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
    // Starts as false, so success needs both a call that went through and a service that said yes.
    // The && also makes sure that `accepted` is read only after the call has filled it.
    bool accepted = false;
    bool ok = service->triggerClean(vendorPath, &accepted).isOk() && accepted;
    ALOGI("%s Trigger Clean to Aidl %s!", "CleanAll",
          ok ? "success!" : "Failed! Please Check Vendor Aidl log!");
}

FolderWalker BSPLogManager::OpenLogFolder(const std::string &path) const
{
    // A root is chosen only when the path goes on with "/" and at least one more character. With a
    // root "/a/log", the path "/a/logs/x" shares the text but has "s" where the "/" must be. The
    // length test comes first and keeps the index into `path` in range. A path under none of the
    // roots, or a root itself, is opened directly.
    for (const std::string &root : {logRoot, vendorLogRoot, reuseRoot, RootPath(kSdcardPath)}) {
        if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
            path[root.size()] == '/') {
            return FolderWalker::OpenBeneath(root, path);
        }
    }
    return FolderWalker::Open(path);
}

// Asking uses up a line, so call it only when a line will really be written, and last in a
// condition, as in `HasZipMark(name) && PassLine()`. Outside a pass it always agrees. Inside one,
// lines beyond kBspMaxPassLines are only counted, for the closing line of CheckAndClean.
bool BSPLogManager::PassLine()
{
    if (!inPass || passLines < kBspMaxPassLines) {
        passLines++;
        return true;
    }
    passLinesLeftOut++;
    return false;
}

// Appends to `names` and adds to `total` without clearing either, so callers start with an empty
// list and 0. The names come in listing order; callers that need the oldest first sort them
// afterwards. `rule` may be null, which turns the ramdump filter off.
void BSPLogManager::ScanFolder(const char *func, const FolderWalker &dir,
                               std::deque<std::string> &names, const sp<BSPLogConfig> &rule,
                               uint64_t &total)
{
    const bool ramdump = rule != nullptr && rule->GetWatchSSRRamdumpHack();
    std::vector<std::string> listed;
    dir.ListNames(listed);
    for (const std::string &name : listed) {
        // A name left out here is neither listed nor measured, so the pass does not count it
        // towards a limit and does not remove it.
        if (ramdump && !IsRamdumpName(name)) {
            if (PassLine()) {
                ALOGW("%s OldRamdumpFileFormatHack: fileName %s not matched regex, skip!", func,
                      name.c_str());
            }
            continue;
        }
        // Listed before it is examined: links, other odd entries and entries that have just
        // vanished count towards the number limit and take their turn at removal, though they add
        // nothing to `total`.
        names.push_back(name);
        const FolderWalker::Entry entry = dir.Examine(name);
        if (entry.kind == FolderWalker::Kind::kGone) {
            continue;  // gone since it was listed
        }
        if (entry.kind == FolderWalker::Kind::kFile) {
            if (HasZipMark(name) && PassLine()) {
                ALOGD("%s BSPLogManager: Detected zipped log %s ", func, name.c_str());
            }
            total += static_cast<uint64_t>(entry.st.st_size);
        } else if (entry.kind == FolderWalker::Kind::kFolder) {
            total += dir.SizeOf(
                entry, [&](FolderWalker::Problem problem, const std::string &relative, int) {
                    if (!PassLine()) {
                        return;
                    }
                    const std::string child = dir.PathOf(relative);
                    if (problem == FolderWalker::Problem::kExamine) {
                        ALOGW("%s lstat failed for sub dir: %s, skip!", "GetDirectorySize",
                              child.c_str());
                    } else {
                        ALOGE("%s Cannot open dir: %s", "GetDirectorySize", child.c_str());
                    }
                });
        } else if (PassLine()) {
            ALOGI(
                "%s BSPLogManager: Only directory with date named is allowed, but unknown file "
                "%s was detected!!",
                func, name.c_str());
        }
    }
}

// 0 is returned both for a folder without any bytes and for one that cannot be opened; in the
// second case `names` is left untouched.
uint64_t BSPLogManager::getDirTotalSize(const std::string &folder, std::deque<std::string> &names,
                                        const sp<BSPLogConfig> &rule)
{
    FolderWalker dir = OpenLogFolder(folder);
    if (!dir.ok()) {
        ALOGE("%s BSPLogManager: CheckAndClean: can not open dir %s ", __func__, folder.c_str());
        return 0;
    }
    uint64_t total = 0;
    ScanFolder(__func__, dir, names, rule, total);
    return total;
}

// Splits the path into its folder and its last part, so that the removal works relative to an
// opened folder. The entry is expected to be at the front of `names`, which is dropped even on
// failure.
bool BSPLogManager::DeleteFileUpdateDirConfig(const std::string &path, uint64_t &total,
                                              std::deque<std::string> &names)
{
    const size_t slash = path.find_last_of('/');
    FolderWalker dir;
    if (slash != std::string::npos) {
        dir = OpenLogFolder(slash == 0 ? "/" : path.substr(0, slash));
    }
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!dir.ok()) {
        // Saved at once, because later calls may change errno before it is logged.
        int err = errno;
        if (!names.empty()) {
            names.pop_front();
        }
        ALOGE("%s remove %s failed! error:%s. skipped this file for now..., ", __func__,
              path.c_str(), strerror(err));
        return false;
    }
    return RemoveEntry(dir, name, total, names);
}

// `name` must be the front of `names`: the front is popped whatever the result, so an entry that
// cannot be removed is passed over and the cleaning loops still come to an end. On failure `total`
// stays as it was, since the space is still taken.
bool BSPLogManager::RemoveEntry(const FolderWalker &dir, const std::string &name, uint64_t &total,
                                std::deque<std::string> &names)
{
    uint64_t removed = 0;
    int result = dir.Remove(name, removed);
    int err = errno;
    if (!names.empty()) {
        names.pop_front();
    }
    if (result == 0) {
        if (PassLine()) {
            ALOGI("%s DeleteDirectoryOrFile succeed, removed size %zu bytes (%zu MB)",
                  "DeleteFileUpdateDirConfig", static_cast<size_t>(removed),
                  static_cast<size_t>(removed / kBytesPerMiB));
        }
        // An entry that grew since it was measured must not wrap the total around.
        total = total > removed ? total - removed : 0;
        return true;
    }
    if (PassLine()) {
        ALOGE("%s remove %s failed! error:%s. skipped this file for now..., ",
              "DeleteFileUpdateDirConfig", dir.PathOf(name).c_str(), strerror(err));
    }
    // So that a later pass may succeed; a link is left as it is.
    dir.SetMode(name, 0777);
    return false;
}

// Only copies; taking the entry out of the log folder is left to MoveOldestToReuse. On false the
// caller reads errno for its log line, so nothing that may change it belongs between the failure
// and the return.
bool BSPLogManager::CopyToReuse(const FolderWalker &dir, const std::string &name,
                                const FolderWalker &reuse)
{
    // What is copied is what was opened here, and the copy is made new in the reuse folder:
    // a link put in the place of either name leads nowhere.
    const FolderWalker::Entry entry = dir.Examine(name);
    if (entry.kind == FolderWalker::Kind::kFolder) {
        FolderWalker folder = dir.Child(name);
        return folder.ok() && folder.CopyInto(reuse, name);
    }
    struct stat st {};
    UniqueFd file = dir.OpenFile(name, st);
    return file.ok() && FolderWalker::CopyFile(file.get(), reuse, name);
}

// Members are initialised in the order of their declaration, so `validDay` has to be declared
// before `dayOffset`, which is computed from it. Both factors are widened to 64 bits before the
// multiplication. Sizes are turned from KiB into bytes here once, and the pass compares bytes
// only.
BSPLogManager::CleanPass::CleanPass(const FolderWalker &folder, const sp<BSPLogConfig> &folderRule)
    : dir(folder),
      rule(folderRule),
      maxBytes(KiBToBytes(folderRule->GetMaxSize())),
      maxNumber(folderRule->GetMaxLogNumber()),
      validDay(folderRule->GetValidDay()),
      dayOffset(static_cast<int64_t>(validDay) * static_cast<int64_t>(kSecondsPerDay)),
      ramdump(folderRule->GetWatchSSRRamdumpHack()),
      reuseMaxBytes(KiBToBytes(folderRule->GetReuseMaxSize()))
{
}

// Null stands for two cases, a path without a rule and a rule with children. The second is no
// error: CleanAll hands in each child's folder separately. `parent` is filled by the lookup and
// needed later for the reuse path.
sp<BSPLogConfig> BSPLogManager::CleanRuleOf(const std::string &path, sp<BSPLogConfig> &parent)
{
    sp<BSPLogConfig> rule = GetConfigByFolderName(path, parent);
    if (rule == nullptr) {
        ALOGE("%s get config failed for %s!!", kCleanFunc, path.c_str());
        return nullptr;
    }
    if (!rule->GetChildren().empty()) {
        ALOGD("%s found children items, ignore master folder clean", kCleanFunc);
        return nullptr;
    }
    return rule;
}

// False means that no rule applied, the folder could not be opened or compression failed. Entries
// that could not be removed do not change the result.
bool BSPLogManager::CheckAndClean(const std::string &path)
{
    sp<BSPLogConfig> parent;
    sp<BSPLogConfig> rule = CleanRuleOf(path, parent);
    if (rule == nullptr) {
        return false;
    }
    ALOGI("%s Start CheckAndClean %s", __func__, path.c_str());
    // The folder is held from here to the end of the pass: every entry is used relative to
    // it, so a folder swapped for a link meanwhile leads nowhere.
    FolderWalker dir = OpenLogFolder(path);
    if (!dir.ok()) {
        ALOGE("%s BSPLogManager: CheckAndClean: can not open dir %s ", __func__, path.c_str());
        return false;
    }
    // Set only after the early returns, so that none of them leaves the line limit switched on.
    // CleanHeldFolder has a single call here for the same reason: whichever way it returns,
    // `inPass` is cleared.
    inPass = true;
    passLines = 0;
    passLinesLeftOut = 0;
    bool result = CleanHeldFolder(dir, rule, parent);
    inPass = false;
    if (passLinesLeftOut > 0) {
        ALOGI("%s %s: %zu more lines of this pass not logged", __func__, path.c_str(),
              passLinesLeftOut);
    }
    return result;
}

// Measures, removes what is over the limits, compresses what is left and then reports. Removal
// comes before compression so that no work goes into packing folders about to be deleted, and the
// report comes last so that its size after cleaning includes both.
bool BSPLogManager::CleanHeldFolder(const FolderWalker &dir, const sp<BSPLogConfig> &rule,
                                    const sp<BSPLogConfig> &parent)
{
    CleanPass pass(dir, rule);
    ScanFolder(kCleanFunc, dir, pass.names, rule, pass.sizeBefore);
    pass.total = pass.sizeBefore;
    if (rule->GetNeedPushEventOnly()) {
        // Nothing is removed: a folder over its size is only reported.
        if (pass.maxBytes < pass.total) {
            // The same size goes in as before and after, because this kind of rule changes nothing
            // in the folder.
            SendEventToDft(dir.path(), pass.sizeBefore, pass.sizeBefore, false, 0, 0);
        }
        return true;
    }
    if (pass.names.empty()) {
        ALOGI("%s %s is empty, no need clean!", kCleanFunc, dir.path().c_str());
        return true;
    }
    // Text order stands in for age: with zero-padded dates "2024-01-09" comes before "2024-01-10".
    // Everything below depends on it: the front is removed as the oldest, and CompressFolder
    // spares the last as the newest.
    std::sort(pass.names.begin(), pass.names.end());
    // This answer chooses between copying and plain deletion for the whole pass and is the one
    // given in the report.
    pass.reuseOpen = isReuseOpen();
    // A rule given by path has no folder of its own on the reuse partition: its copies would
    // land in the partition's root among the other folders' copies, which making room deletes.
    pass.hasReuseFolder =
        !rule->GetFolderName().empty() && (parent == nullptr || !parent->GetFolderName().empty());
    pass.reusePath = ReusePath(rule, parent);

    RemoveOverLimits(pass);

    bool compressed = true;
    if (rule->GetNeedCompress() && !pass.names.empty()) {
        // With `overSize` set, a successful compression also measures the folder again into
        // `pass.total`, so the report shows the size of the archives and not of the folders they
        // replaced.
        compressed = CompressFolder(dir, pass.names, pass.overSize, pass.total);
    }
    // A failed compression leaves the folder as it was, but the cleaning before it happened
    // and is reported.
    if (pass.overSize) {
        // A pass whose removals were caused by the number or age limit alone sends no report.
        SendEventToDft(dir.path(), pass.sizeBefore, pass.total, pass.reuseOpen, pass.reuseClearSize,
                       pass.reuseMoveSize);
    }
    return compressed;
}

bool BSPLogManager::WithinLimits(CleanPass &pass)
{
    // Taken anew for each check, so a long pass judges age by the current time; RemoveOldest logs
    // the same value.
    pass.now = TimeUtil::GetCurrentTime();
    // A limit of 0 is switched off, and reaching a limit is still within it: with `maxNumber` 10,
    // ten entries stay and the eleventh causes a removal. Only the front is checked for age, since
    // after sorting the others are no older. The test for an empty list must come before front().
    return (pass.maxNumber == 0 || pass.names.size() <= pass.maxNumber) &&
           (pass.maxBytes == 0 || pass.total <= pass.maxBytes) &&
           (pass.validDay == 0 || pass.names.empty() ||
            !CompareTimeStrExpired(pass.names.front(), pass.now - pass.dayOffset, pass.ramdump));
}

void BSPLogManager::RemoveOverLimits(CleanPass &pass)
{
    while (!WithinLimits(pass)) {
        // Reached when the size is still over the limit but no names are left. With a limit of 100
        // bytes and a single entry of 150 that cannot be removed, `total` stays 150 while the list
        // is empty.
        if (pass.names.empty()) {
            ALOGW("%s %s is clean, should not enter clean loop again!", kCleanFunc,
                  pass.dir.path().c_str());
            break;
        }
        if (!RemoveOldest(pass)) {
            break;
        }
    }
}

// True lets the loop check the limits again, false ends the cleaning even if a limit is still
// exceeded. Plain deletion returns true even when it failed, because the name is popped and the
// next oldest entry gets its turn.
bool BSPLogManager::RemoveOldest(CleanPass &pass)
{
    // A copy, because RemoveEntry pops the front of the list while the name is still needed.
    const std::string entry = pass.names.front();
    if (PassLine()) {
        ALOGI("%s %s: fullPath: %s; reusePath: %s; reuseFullPath: %s", kCleanFunc, entry.c_str(),
              (pass.dir.path() + "/" + entry).c_str(), pass.reusePath.c_str(),
              (pass.reusePath + "/" + entry).c_str());
    }
    // Once the size limit has caused a removal the pass is reported, even when the count or
    // age limit makes the last removals.
    pass.overSize = pass.overSize || (pass.maxBytes != 0 && pass.total > pass.maxBytes);
    if (PassLine()) {
        ALOGI(
            "%s Real Clean: fileName %s, fileNameList size %zu, totalSize %zu, NowTime %zu, "
            "OffsetDay %zu, time offset %zu",
            kCleanFunc, entry.c_str(), pass.names.size(), static_cast<size_t>(pass.total),
            static_cast<size_t>(pass.now), static_cast<size_t>(pass.validDay),
            static_cast<size_t>(pass.dayOffset));
    }
    if (PassLine()) {
        ALOGI("%s Reuse max size is : %ld", kCleanFunc,
              static_cast<long>(pass.rule->GetReuseMaxSize()));
    }
    const FolderWalker::Entry examined = pass.dir.Examine(entry);
    // Only folders and regular files are copied: a link would be copied from its target.
    const bool copyable =
        examined.kind == FolderWalker::Kind::kFolder || examined.kind == FolderWalker::Kind::kFile;
    // A reuse limit of 0 means that nothing is copied, whereas 0 for `maxBytes` means no limit. An
    // entry that has vanished is not copyable either and takes this way, which drops it from the
    // list.
    if (!pass.reuseOpen || pass.reuseMaxBytes == 0 || !pass.hasReuseFolder || !copyable) {
        if (PassLine()) {
            ALOGI("%s Delete File By Inital Logic.", kCleanFunc);
        }
        RemoveEntry(pass.dir, entry, pass.total, pass.names);
        return true;
    }
    return MoveOldestToReuse(pass, entry, examined);
}

bool BSPLogManager::MoveOldestToReuse(CleanPass &pass, const std::string &entry,
                                      const FolderWalker::Entry &examined)
{
    // The folder may not exist before the first copy. The list is then empty and the total 0, so
    // there is nothing to make room from, and CopyOldestToReuse creates the folder later.
    FolderWalker reuse = OpenLogFolder(pass.reusePath);
    std::deque<std::string> reuseNames;
    uint64_t reuseTotal = 0;
    if (reuse.ok()) {
        ScanFolder("getDirTotalSize", reuse, reuseNames, pass.rule, reuseTotal);
    } else {
        ALOGE("%s BSPLogManager: CheckAndClean: can not open dir %s ", "getDirTotalSize",
              pass.reusePath.c_str());
    }
    // Puts the oldest copies first, the order in which MakeReuseRoom deletes them.
    std::sort(reuseNames.begin(), reuseNames.end());
    const uint64_t entrySize = CopySize(pass, entry, examined);
    // An entry larger than the whole reuse limit would not fit even if all copies were deleted.
    // Checking this first spares them: with a limit of 1000 and an entry of 1500 the entry is
    // deleted without a copy, and the false ends the cleaning loop.
    if (pass.reuseMaxBytes < entrySize) {
        if (PassLine()) {
            ALOGI("%s Log %s size is too large to move file.", kCleanFunc,
                  (pass.dir.path() + "/" + entry).c_str());
        }
        RemoveEntry(pass.dir, entry, pass.total, pass.names);
        return false;
    }
    const uint64_t reuseBefore = reuseTotal;
    if (!MakeReuseRoom(pass, reuse, reuseNames, reuseTotal, entrySize)) {
        RemoveEntry(pass.dir, entry, pass.total, pass.names);
        return false;
    }
    CopyOldestToReuse(pass, entry, entrySize, reuse);
    // `reuseTotal` is lowered by removals and not raised by the copy, so the difference is just
    // what was cleared: 900 before and 650 after gives 250. It cannot fall below zero.
    pass.reuseClearSize = static_cast<int64_t>(reuseBefore - reuseTotal);
    // The entry leaves the log folder whether or not a copy was made; the copy step has no result
    // that is looked at here.
    RemoveEntry(pass.dir, entry, pass.total, pass.names);
    return true;
}

// Expects an entry already known to be a folder or a regular file, as RemoveOldest makes sure. A
// folder that cannot be opened counts as 0. The names gathered on the way are not used.
uint64_t BSPLogManager::CopySize(const CleanPass &pass, const std::string &entry,
                                 const FolderWalker::Entry &examined)
{
    if (examined.kind != FolderWalker::Kind::kFolder) {
        return static_cast<uint64_t>(examined.st.st_size);
    }
    // What a copy of a folder would take: the sizes of the folder's entries.
    uint64_t size = 0;
    std::deque<std::string> entryNames;
    FolderWalker folder = pass.dir.Child(entry);
    if (folder.ok()) {
        ScanFolder("getDirTotalSize", folder, entryNames, pass.rule, size);
    }
    return size;
}

bool BSPLogManager::MakeReuseRoom(const CleanPass &pass, const FolderWalker &reuse,
                                  std::deque<std::string> &reuseNames, uint64_t &reuseTotal,
                                  uint64_t entrySize)
{
    // With a limit of 1000, copies of 900 and an entry of 300, the sum of 1200 is too much;
    // deleting an oldest copy of 250 leaves 650 + 300 = 950, which fits. If the partition is
    // closed meanwhile, the loop stops and still returns true, and CopyOldestToReuse asks again
    // before it copies.
    while (isReuseOpen() && reuseTotal + entrySize > pass.reuseMaxBytes && !reuseNames.empty()) {
        if (PassLine()) {
            ALOGI("%s Start delete A/B reused partition file: %s", kCleanFunc,
                  reuse.PathOf(reuseNames.front()).c_str());
        }
        if (!RemoveEntry(reuse, reuseNames.front(), reuseTotal, reuseNames)) {
            return false;
        }
    }
    return true;
}

void BSPLogManager::CopyOldestToReuse(CleanPass &pass, const std::string &entry, uint64_t entrySize,
                                      FolderWalker &reuse)
{
    if (PassLine()) {
        ALOGI("%s Start move file to A/B reused partition.", kCleanFunc);
    }
    LogFolderUtil::CreateFolder(pass.reusePath, kBspFolderUid, kBspFolderGid, kBspFolderMode);
    // A folder opened earlier is kept, so the copy goes into the very folder that was measured and
    // cleared. Only one that could not be opened then is tried again, now that it has been
    // created.
    if (!reuse.ok()) {
        reuse = OpenLogFolder(pass.reusePath);
    }
    if (!isReuseOpen()) {
        return;
    }
    const std::string entryPath = pass.dir.path() + "/" + entry;
    if (CopyToReuse(pass.dir, entry, reuse)) {
        if (PassLine()) {
            // The size is capped at INT_MAX because the format takes an int; the report gets the
            // full value from `reuseMoveSize`.
            ALOGI(
                "%s Move file %s to A/B reused partition %s succeed, moved size %d "
                "bytes.",
                kCleanFunc, entryPath.c_str(), pass.reusePath.c_str(),
                static_cast<int>(std::min<uint64_t>(entrySize, INT_MAX)));
        }
        pass.reuseMoveSize = static_cast<int64_t>(entrySize);
    } else {
        // Taken before PassLine and the logging, either of which could come to change errno.
        int err = errno;
        if (PassLine()) {
            ALOGE("%s Move file %s to A/B reused partition %s  failed, error: %s", kCleanFunc,
                  entryPath.c_str(), pass.reusePath.c_str(), strerror(err));
        }
    }
}

void BSPLogManager::SendEventToDft(const std::string &dirFullPath, uint64_t sizeBefore,
                                   uint64_t sizeAfter, bool reuseOpen, int64_t reuseClearSize,
                                   int64_t reuseMoveSize)
{
    Json::Value report(Json::objectValue);
    report["DirFullPath"] = dirFullPath;
    // The casts name JsonCpp's own 64-bit types, so the choice of constructor is clear and sizes
    // beyond 32 bits are kept whole.
    report["DirSizeBefore"] = static_cast<Json::UInt64>(sizeBefore);
    report["DirSizeAfter"] = static_cast<Json::UInt64>(sizeAfter);
    report["IsReuseOpen"] = reuseOpen;
    report["ReuseClearSize"] = static_cast<Json::Int64>(reuseClearSize);
    report["ReuseMoveSize"] = static_cast<Json::Int64>(reuseMoveSize);
    // Megabytes are divided as double, so 1572864 bytes are shown as 1.5 and not cut to 1.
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
    // Without a context there is no pipeline to hand the event to, and the report is dropped
    // silently.
    if (ctx == nullptr) {
        return;
    }
    sp<Event> event(new Event(kBspReportSender));
    event->eventId = EVENT_ID_BSP_LOG_REPORT;
    event->type = EVENT_TYPE_STATICS;
    event->happenTime = static_cast<uint64_t>(TimeUtil::GetCurrentTime());
    // The whole report travels as one JSON string in a single event value, so a new field needs a
    // change only where the report is built.
    event->SetValue(EVENT_KEY_PARAM_LIST, JsonUtil::ConvertJsonToStr(report));
    ctx->InsertEventToPipeline(kFaultReportPipeline, event);
}

}  // namespace Vantrix
}  // namespace android
