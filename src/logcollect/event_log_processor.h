// The pipeline plugin that turns a fault event into a log pack: the upload rules name the
// files, folders and commands of the event, the privacy policy keeps the rules the region
// allows, and a worker of the pool "proc_logger" collects them and packs them into one zip
// archive in the event's domain folder, which keeps within its pack quota. Its upload half
// checks the upload gates and moves finished packs and information files into the
// "uploading" folders when the companion app asks (event 101), and follows the upload switch
// and cloud configuration updates (events 103, 104).
//
// Threads: OnEvent runs on the pipeline's loop (the plugin's own), where the decision, the
// names and the quota clearing happen and the control events are served; collection and
// packing run on the pool's threads and never touch the event, whose values belong to the
// pipeline. A pack is written under a temporary name in its folder and renamed when it is
// complete, so the upload step and the start-up recount never see half a pack. The work
// folder belongs to user 1000, who may put links anywhere below it: every folder below it is
// opened through the one above without following a link, every file made there is created
// exclusively through its folder, and moves and removals work on held folders.
#ifndef VANTRIX_LOGCOLLECT_EVENT_LOG_PROCESSOR_H
#define VANTRIX_LOGCOLLECT_EVENT_LOG_PROCESSOR_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/event_quota_xml_parser.h"
#include "config/event_upload_xml_parser.h"
#include "core/event_listener.h"
#include "core/event_stats.h"
#include "core/event_thread_pool.h"
#include "core/plugin.h"
#include "logcollect/log_collect_guard.h"
#include "os/unique_fd.h"
#include "utils/failure_log.h"
#include "utils/folder_walker.h"
#include "utils/zip_pack.h"

namespace android {
namespace Vantrix {

class EventLogProcessor : public Plugin, public EventListener {
  public:
    // Up to this many packs are built at once; the pool starts with half of them.
    static constexpr int32_t kMaxWorkers = 4;
    static constexpr const char *kPoolName = "proc_logger";
    static constexpr const char *kUploadOn = "on";  // the upload switch's value for on
    static constexpr const char *kUeOffFolder = "ue_off";
    static constexpr const char *kUploadingFolder = "uploading";
    // Mode of the domain and upload folders: the app lists them.
    static constexpr uint32_t kFolderMode = 0775;
    // Mode of the packs, with the companion app's group: the app reads them, no one else may
    // (they hold logs of root-only folders and the serial identifier).
    static constexpr uint32_t kPackMode = 0770;
    // A pack being written carries this before its name: the name matches no pack pattern,
    // so only a complete pack is ever counted, moved or uploaded, and the start-up tidy
    // removes it as a leftover when the daemon died while writing it.
    static constexpr const char *kPackTempPrefix = "writing_";
    // A command may make its output file at most this large: one that prints without end
    // must not fill the disk before its timeout.
    static constexpr uint64_t kMaxCmdOutputBytes = 64ULL * 1024 * 1024;
    // A DynamicPath rule without "latest" takes this many of the newest matching files.
    static constexpr int32_t kDefaultLatest = 5;
    // A pack-log request that meets running log tasks looks again this often, this many
    // times, before it moves what is finished.
    static constexpr uint64_t kUploadWaitSec = 2;
    static constexpr int32_t kUploadWaitTries = 5;
    static constexpr int64_t kMonthSec = 2592000;  // 30 days
    static constexpr int64_t kYearSec = 31536000;  // 365 days

    // What a worker needs of an event, taken on the pipeline's thread; the worker adds
    // where its rules came from and opens the event's folder.
    struct LogJob {
        uint32_t eventId = 0;
        std::string folder;       // the event's folder, without a trailing "/"
        std::string packName;     // the value "EVENT_LOG_ZIP_NAME"
        std::string rulesFile;    // the "event_upload.xml" the rules were read from
        bool cloudRules = false;  // read from a cloud folder: downloaded input
        // The event's folder while the worker holds it (OpenEventFolder), and a descriptor of
        // it for the files made there; empty while the job waits, so that a queue of jobs
        // holds no descriptors.
        std::shared_ptr<const FolderWalker> dir;
        std::shared_ptr<const UniqueFd> dirFd;
    };

    // A file a rule brought into the pack, as it was checked (`source`): the pack reads it
    // through `source->Open()`, never by its path. A file of a log root is deleted only
    // through its folder's descriptor. The collector's own working files (command outputs,
    // vendor copies, `own`) are made exclusively in the event's folder and are always removed
    // once packed.
    struct CollectedFile {
        std::string path;  // the pack's entry is this path without its leading "/"
        std::shared_ptr<const LogCollectGuard::SourceFile> source;
        bool remove = false;  // deleted after packing
        bool own = false;     // a working file of the event's folder
    };

    // A pack of a domain as a listing found it.
    struct PackFile {
        std::string name;
        bool ueOff = false;  // in the domain's "ue_off" folder
    };

    EventLogProcessor();
    ~EventLogProcessor() override;

    void OnLoad() override;
    void OnUnload() override;
    EVENT_RET OnEvent(sp<Event> &event) override;
    void OnUnorderedEvent(sp<Event> event) override;
    std::string GetListenerName() override;
    void Dump(int fd, const std::vector<std::string> &args) override;

    // The log half, on the pipeline's thread.
    bool CheckIfNeedProcessLog(sp<Event> &event, LogJob &job);
    void CheckAndClearLogFolder(uint32_t eventId);
    // The log half, on a worker.
    void ProcessEventLog(const LogJob &job);
    std::vector<CollectedFile> GetSrcLogFileList(const LogJob &job,
                                                 const EventUploadXmlParser::RuleList &rules);
    bool IsPrivacycompliance(const sp<LogCollectInfo> &rule);
    void AddStaticLog(const LogJob &job, const sp<LogCollectInfo> &rule,
                      std::vector<CollectedFile> &files);
    void AddDynamicLog(const LogJob &job, const sp<LogCollectInfo> &rule,
                       std::vector<CollectedFile> &files);
    void AddCmdLog(const LogJob &job, const sp<LogCollectInfo> &rule,
                   std::vector<CollectedFile> &files);
    // Deletes what was collected for deleting through the folders they were found or made
    // in, each only while its name still leads to that file.
    void DeleteCollected(const std::vector<CollectedFile> &files);
    // Opens the job's folder below the work folder, never through a link; false (and an
    // unusable folder in the job) when it cannot be opened.
    bool OpenEventFolder(LogJob &job);
    // Writes the pack under its temporary name, counts it and gives it its name; false
    // leaves no pack and no count. Opens the job's folder when the job holds none.
    bool PackLogToZip(const LogJob &job, const std::vector<CollectedFile> &files);
    // W + domain, or W + domain + "/ue_off" while uploading is not on; created when missing.
    std::string GetEventDirPath(uint32_t eventId);
    std::string GetLogPackName(const sp<Event> &event);

    // The upload half, on the plugin's loop (InitRecordLogCnt while loading).
    void InitRecordLogCnt();
    // Every pack of the domain in its held folder and in its "ue_off" folder (`ueOff`, which
    // may be unusable when there is none), newest first.
    static std::vector<PackFile> GetLogFiles(const FolderWalker &folder, const FolderWalker &ueOff,
                                             const std::string &domain);
    void DeleteTempFileInEventDir(const FolderWalker &folder);
    int CheckAndProcessUploadEvent();
    void ProcessUploadEvent();
    void ProcessUploadingLog();
    void ProcessUploadingEvent();
    bool CanUpload();
    bool IsNotExpired();
    bool CanUploadRatio(uint32_t value);
    void ProcessCfgOrUeUpdate(const sp<Event> &event);

    // The domain of an event number (its number divided by 1,000,000) in decimal.
    static std::string GetDomain(uint32_t eventId);

    // Tests and the dump: the worker pool.
    sp<EventThreadPool> GetWorkerPool() const { return mPool; }
    // What rules may run, read and delete; made at load.
    sp<LogCollectGuard> GetGuard() const { return mGuard; }

  private:
    std::string ConfigDir(const std::string &fileName);
    std::string WorkDir();
    // The work folder as the daemon holds it: its own place never a link.
    FolderWalker OpenWorkFolder();
    // Removes an entry of a held folder (a link as a link, a folder with what is in it), with
    // the words of FileUtil::DeleteFile.
    static void DeleteEntry(const FolderWalker &dir, const std::string &name);
    // Logs, once for the life of the process, that a folder below the work folder is no
    // folder of its own (a link, a file) or could not be opened, and what is left undone.
    void LogBadFolder(const char *func, const std::string &path, int error,
                      const std::string &undone);
    // A working file just made in the job's folder (`st`: what was made), as the pack is to
    // read and delete it.
    static CollectedFile OwnFile(const LogJob &job, const std::string &name, const struct stat &st);
    // "%Y%m%d%H%M%S_<microseconds>_" of the local time now: the prefix of working files.
    static std::string WorkFilePrefix();
    // Reports `incr` packs of the event to the quota reader; true when a limit is reached.
    bool CountPacks(uint32_t eventId, int32_t incr,
                    EventQuotaXmlParser::DomainQuota *quota = nullptr);
    sp<EventLoop> WorkLoop();
    // One look at the running log tasks of a pack-log request that had to wait.
    void WaitForLogTasks(int32_t tries);
    void MovePacksOfDomain(const FolderWalker &work, const std::string &domain);
    // Gives the whole pack `temp` of the folder its name; false when it could not, or when a
    // pack of that name exists already (left alone).
    bool PublishPack(const LogJob &job, const FolderWalker &dir, const std::string &temp);
    // Writes the file's entry from the file as it was checked: an empty entry when that file
    // cannot be opened any more.
    static void AddToPack(ZipPack &pack, const CollectedFile &file);

    // What became of the events and their packs. An event is refused (no fault number),
    // passed on (not a fault), skipped (no log rule, a "noCatchLog" reason, dropped by the
    // storage) or planned; a planned pack is written, failed or had nothing to pack. The
    // control events of the platform (pack-log request, upload switch, configuration
    // update) are counted apart: they are no part of the event flow.
    struct Counters {
        Counters();
        EventStats::Counter &refused;
        EventStats::Counter &passedOn;
        EventStats::Counter &control;
        EventStats::Counter &skippedNoLogRule;
        EventStats::Counter &skippedNoCatchLog;
        EventStats::Counter &skippedDropped;
        EventStats::Counter &packsPlanned;
        EventStats::Counter &packsWritten;
        EventStats::Counter &packsFailed;
        EventStats::Counter &nothingToPack;
        EventStats::Counter &bytesPacked;
    };
    // Counts why CheckIfNeedProcessLog said no.
    void CountSkipped(const sp<Event> &event);
    // Logs, once for the life of the process, that the rule was refused and why.
    void LogRefusal(const char *func, const LogJob &job, const sp<LogCollectInfo> &rule,
                    const std::string &why);
    // A rule that asks to delete in a root that allows none: said once.
    void LogNoDelete(const char *func, const LogJob &job, const sp<LogCollectInfo> &rule);

    // Constant after OnLoad.
    std::string mVersion;
    sp<EventThreadPool> mPool;
    sp<LogCollectGuard> mGuard;
    // A full disk fails every pack: each cause is logged once until a pack is written again.
    FailureLog packFailures{"write log packs"};
    // Constant after construction.
    const Counters stats;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_LOGCOLLECT_EVENT_LOG_PROCESSOR_H
