// Keeps the board-support (vendor) log folders within their count, size and age limits.
// The folder rules come from "bsp_log_config.json"; the folders are created with their owner
// and mode and watched with inotify through the plugin's loop, and every new entry in a
// watched folder starts a cleaning pass: the oldest entries are removed (first copied to the
// A/B reuse partition when it is open), older entries compressed, and cleanings caused by
// the size limit reported as event 908002003 into "dftFaultEvent". Folders on the vendor
// partition are handed to the vendor log manager service when there is one. The folders are
// writable by anyone: every step inside one goes through the folder walker, on the folder
// held for the pass, and never follows a link.
//
// Threads: everything runs on the plugin's loop (its own, or the shared loop without one):
// the delayed start, the sdcard task, inotify records and configuration updates, which the
// broadcast loop posts onward. The rule list and the watched map need no lock for that
// reason. Tests call the operations directly from one thread. SendEventToDft (and so the
// vendor callback) may run on any thread.
#ifndef VANTRIX_BSPLOG_BSP_LOG_MANAGER_H
#define VANTRIX_BSPLOG_BSP_LOG_MANAGER_H

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bsplog/bsp_log_config.h"
#include "bsplog/log_mgr_callback.h"
#include "core/event_listener.h"
#include "core/file_event_handler.h"
#include "core/plugin.h"
#include "os/log_mgr_service.h"
#include "os/unique_fd.h"
#include "utils/failure_log.h"
#include "utils/folder_walker.h"

namespace android {
namespace Vantrix {

inline constexpr const char *kBspLogConfigName = "bsp_log_config.json";
inline constexpr const char *kBspLogListenerName = "bspLogListener";
// The sender of the cleaning report.
inline constexpr const char *kBspReportSender = "LogManager";
// Owner of the log folders: root, group system (the vendor writers are in it).
inline constexpr uid_t kBspFolderUid = 0;
inline constexpr gid_t kBspFolderGid = 1000;
// The log root is readable by the group; the folders are written by any vendor process.
inline constexpr uint32_t kBspRootMode = 0775;
inline constexpr uint32_t kBspFolderMode = 0777;
// Compressed entries are read by the companion app's group, given to them, and by no one
// else: they gather logs of every vendor writer.
inline constexpr uint32_t kBspZipMode = 0770;
// Archives of date folders are "<folder>.zip"; a name holding the mark is taken for an
// archive: never cleaned as a folder, and its creation starts no cleaning.
inline constexpr const char *kBspZipMark = ".zip";
// An archive being written; it holds the zip mark, so no cleaning takes it for a folder.
inline constexpr const char *kBspZipPartSuffix = ".zip.part";
// IN_CREATE | IN_ONLYDIR: entries created in the folder; watch the path only if it is one.
inline constexpr uint32_t kBspWatchMask = 0x1000100;
// Seconds after load before the rules are read: the vendor service and the sdcard come up
// after the daemon.
inline constexpr uint64_t kBspDelayInitSec = 5;
inline constexpr uint64_t kBspSdcardCheckSec = 86400;
inline constexpr uint64_t kBspSdcardRetrySec = 180;
// One read of inotify records.
inline constexpr size_t kBspInotifyReadSize = 2048;
// Reads of inotify records per wake of the loop: a full kernel queue (16384 records) takes
// fewer, and a writer that never stops must not hold the loop in one callback.
inline constexpr size_t kBspMaxInotifyReads = 1024;
// Lines one cleaning pass logs about its entries (about six per removed entry): a pass over
// a few entries logs every step, a burst of thousands logs the first ones and then one line
// with the count of the rest, not megabytes.
inline constexpr size_t kBspMaxPassLines = 200;
// Folders noted as kept beside an archive that does not hold them (each is noted once);
// past this many the notes start over rather than grow.
inline constexpr size_t kBspMaxKeptBesideNotes = 256;
// The ramdump date text is kept to this many characters (the date and time of a name).
inline constexpr size_t kRamdumpTimeTextMax = 19;

class BSPLogManager : public Plugin, public FileEventHandler, public EventListener {
  public:
    using ILogMgr = aidl::vendor::zentro::hardware::vantrix::ILogMgr;

    BSPLogManager();
    ~BSPLogManager() override;

    // Plugin
    bool PreToLoad() override;
    void OnLoad() override;
    void OnUnload() override;
    // EventListener: the configuration update (104) is posted onward to the plugin's loop.
    void OnUnorderedEvent(sp<Event> event) override;
    std::string GetListenerName() override;
    // FileEventHandler: the inotify descriptor, created on the first call.
    int GetPollFd() override;
    int GetPollEventType() override;
    int OnFileEvent(int fd, int events) override;

    // Loading, configuration and watching.
    void DelayInit();
    // The rules of the file, or the current rules when it cannot be read or parsed.
    void GetConfigFromJson(const std::string &path, std::vector<sp<BSPLogConfig>> &out);
    // Valid elements of the array in order; invalid ones are logged and skipped.
    void ConvertConfigObjToVec(const Json::Value &array, std::vector<sp<BSPLogConfig>> &out);
    // The rule (or child rule, with its parent) of a folder name or full path, or none.
    sp<BSPLogConfig> GetConfigByFolderName(const std::string &nameOrPath, sp<BSPLogConfig> &parent);
    sp<ILogMgr> getVendorAidlService();
    void WatchAllLogFolder();
    void WatchLogFolder(const sp<BSPLogConfig> &rule);
    // 0, -1 without an inotify descriptor, or the system error number. The watch is kept
    // under `path`; with `target` (a descriptor's /proc/self/fd name) that is what is watched.
    int AddFileWatch(const std::string &path, uint32_t mask, const std::string &target = "");
    void MonitorSdcardWatchTask();

    // Cleaning.
    bool CheckAndClean(const std::string &path);
    void CleanAll();
    // Lists the folder's entries (ramdump filter of the rule applied) and sums their sizes.
    uint64_t getDirTotalSize(const std::string &folder, std::deque<std::string> &names,
                             const sp<BSPLogConfig> &rule);
    // Removes `path` (the list's first entry), takes its bytes off `total` and its name off
    // the list; false (name still dropped) when it could not be removed.
    bool DeleteFileUpdateDirConfig(const std::string &path, uint64_t &total,
                                   std::deque<std::string> &names);
    bool isReuseOpen();
    void SendEventToDft(const std::string &dirFullPath, uint64_t sizeBefore, uint64_t sizeAfter,
                        bool reuseOpen, int64_t reuseClearSize, int64_t reuseMoveSize);
    void SendEventToDft(const Json::Value &report);

    // The object handed to the vendor service; created by DelayInit.
    sp<LogMgrCallback> GetLogMgrCallback() const { return callback; }
    // For tests and the dump.
    const std::vector<sp<BSPLogConfig>> &GetRules() const { return rules; }
    const std::map<std::string, int> &GetWatchedFolders() const { return watchedFolders; }
    bool IsSdcardReady() const { return sdcardReady; }
    // The full path of a rule (see the configuration's rules).
    std::string GetFullPath(const sp<BSPLogConfig> &rule) const;

  private:
    // Steps of the operations above.
    std::string ChildPath(const sp<BSPLogConfig> &rule, const sp<BSPLogConfig> &child) const;
    std::string VendorChildPath(const sp<BSPLogConfig> &rule, const sp<BSPLogConfig> &child) const;
    std::string ReusePath(const sp<BSPLogConfig> &rule, const sp<BSPLogConfig> &parent) const;
    bool SdcardExists() const;
    void ReadRules();
    sp<EventLoop> WorkLoop() const;
    void WatchOneFolder(const std::string &path, bool isChild);
    // A child rule's folder `name` inside the rule's folder `parentPath`, made and watched
    // through the parent's descriptor.
    void WatchChildFolder(const std::string &parentPath, const std::string &name,
                          const std::string &childPath);
    // The log lines of a watch's `result`; on a user build a file or a link that stands in
    // a folder's place goes through `remove`, so that the writer can make the folder again.
    void AfterWatch(const std::string &path, bool isChild, int result,
                    const std::function<void()> &remove);
    void WatchVendorFolder(const std::string &vendorPath);
    void CleanOne(const sp<BSPLogConfig> &rule, const std::string &path,
                  const std::string &vendorPath);
    // A log or reuse folder, held by its descriptor: below the root it lives in no place
    // may be a link (those roots are the daemon's own; the folders below them are written
    // by others). !ok() with errno set when it cannot be opened so.
    FolderWalker OpenLogFolder(const std::string &path) const;
    // One cleaning pass over a held folder: what its rule allows, the entries left (oldest
    // first once sorted) and what the pass has done, for its report.
    struct CleanPass {
        CleanPass(const FolderWalker &folder, const sp<BSPLogConfig> &folderRule);
        const FolderWalker &dir;
        const sp<BSPLogConfig> &rule;
        // The rule's limits; 0 is none.
        const uint64_t maxBytes;
        const uint32_t maxNumber;
        const uint32_t validDay;
        const int64_t dayOffset;  // validDay in seconds
        const bool ramdump;
        const uint64_t reuseMaxBytes;
        std::deque<std::string> names;
        uint64_t sizeBefore = 0;
        uint64_t total = 0;
        int64_t now = 0;  // when the limits were last checked
        // The A/B reuse partition: whether it is open, and the rule's folder there.
        bool reuseOpen = false;
        bool hasReuseFolder = false;
        std::string reusePath;
        int64_t reuseClearSize = 0;
        int64_t reuseMoveSize = 0;
        bool overSize = false;  // the size limit caused a removal: the pass is reported
    };
    // The rule of a folder that a pass cleans itself, or none (logged): no rule, or a rule
    // whose children are cleaned instead.
    sp<BSPLogConfig> CleanRuleOf(const std::string &path, sp<BSPLogConfig> &parent);
    // CheckAndClean of the held folder once its rule is known: the push-only report, or the
    // removals, the compression and the report.
    bool CleanHeldFolder(const FolderWalker &dir, const sp<BSPLogConfig> &rule,
                         const sp<BSPLogConfig> &parent);
    // Whether the folder is within its count, size and age limits now.
    bool WithinLimits(CleanPass &pass);
    // Removes the oldest entries (copying each to the reuse partition where it may be) until
    // the folder is within its limits or an entry cannot go to the reuse partition.
    void RemoveOverLimits(CleanPass &pass);
    // Removes the oldest entry, first copied to the reuse partition when it is open; false
    // when the removals stop here.
    bool RemoveOldest(CleanPass &pass);
    // Makes room for the entry in the rule's reuse folder, copies it there and removes it;
    // an entry too large for the reuse folder, or for which no room could be made, is removed
    // uncopied and ends the removals (false).
    bool MoveOldestToReuse(CleanPass &pass, const std::string &entry,
                           const FolderWalker::Entry &examined);
    // What a copy of the entry would take on the reuse partition.
    uint64_t CopySize(const CleanPass &pass, const std::string &entry,
                      const FolderWalker::Entry &examined);
    // Removes the oldest entries of the reuse folder until the entry fits; false when one
    // could not be removed.
    bool MakeReuseRoom(const CleanPass &pass, const FolderWalker &reuse,
                       std::deque<std::string> &reuseNames, uint64_t &reuseTotal,
                       uint64_t entrySize);
    // Copies the entry into the reuse folder (made when missing) while the partition is open.
    void CopyOldestToReuse(CleanPass &pass, const std::string &entry, uint64_t entrySize,
                           FolderWalker &reuse);
    // Lists the held folder (ramdump filter of the rule applied) and adds the entries' sizes
    // to `total`.
    void ScanFolder(const char *func, const FolderWalker &dir, std::deque<std::string> &names,
                    const sp<BSPLogConfig> &rule, uint64_t &total);
    // DeleteFileUpdateDirConfig on an entry of a held folder.
    bool RemoveEntry(const FolderWalker &dir, const std::string &name, uint64_t &total,
                     std::deque<std::string> &names);
    // Copies an entry of `dir` into the reuse folder `reuse`; false (errno set) when not.
    bool CopyToReuse(const FolderWalker &dir, const std::string &name, const FolderWalker &reuse);
    bool CompressFolder(const FolderWalker &dir, const std::deque<std::string> &names,
                        bool overSize, uint64_t &total);
    // What became of one date folder.
    enum class Packed { kDone, kKept, kFailed };
    // Packs the date folder `name` of `dir` into its archive and removes what went in.
    Packed CompressOne(const FolderWalker &dir, const std::string &name,
                       const FolderWalker &folder);
    // The folder's archive exists already: a folder whose every file it holds is what an
    // interrupted removal left, and goes; any other stays beside it.
    Packed FinishOrKeep(const FolderWalker &dir, const std::string &name,
                        const FolderWalker &folder);

    // Says once per folder that it stays beside an archive that does not hold it all.
    void NoteKeptBeside(const std::string &zipPath, const std::string &folderPath);
    // Whether a line about one entry may still be logged in this pass; counts those that
    // may not.
    bool PassLine();
    // Inotify records mark their folders to be cleaned (`noted`: folders logged already in
    // this wake); the marked folders' passes run once the records queued so far are read.
    void HandleRecords(const char *buffer, size_t size, std::set<std::string> &noted);
    void RunDirtyPasses();

    // Constant after construction.
    const std::string logRoot;
    const std::string vendorLogRoot;
    const std::string reuseRoot;

    // Written once while loading, read on the loop.
    std::atomic<bool> isDebug{false};
    std::atomic<bool> isLoaded{false};

    // Compression that fails for want of space is reported once until it works again.
    FailureLog compressFailures{"compress board-support logs"};

    // The plugin's loop only.
    std::vector<sp<BSPLogConfig>> rules;
    bool sdcardReady = false;
    UniqueFd inotifyFd;
    std::map<std::string, int> watchedFolders;  // full path -> watch descriptor
    // Folders with new entries since their last pass, and whether a run of passes is posted:
    // a burst of entries makes one pass per folder, not one per entry.
    std::set<std::string> dirtyFolders;
    bool passesPosted = false;
    // Lines of the pass running now (see kBspMaxPassLines).
    bool inPass = false;
    size_t passLines = 0;
    size_t passLinesLeftOut = 0;
    // Folders already reported as kept beside their archive.
    std::set<std::string> keptBesideNoted;
    int32_t vendorWatchHandle = -1;
    sp<ILogMgr> vendorService;
    sp<LogMgrCallback> callback;
};

// True when the entry named `name` is dated at or before `expiredTime` (seconds). In ramdump
// mode the date and time come from the pieces of a ramdump file name.
bool CompareTimeStrExpired(const std::string &name, int64_t expiredTime, bool ramdumpMode);
// Appends the regular files below `folder` (subfolders walked, links skipped) to `out`;
// 0, or 1 when the folder cannot be opened. The walk stops at a subfolder it cannot open.
int getZipFileList(const std::string &folder, std::vector<std::string> &out);

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_BSPLOG_BSP_LOG_MANAGER_H
