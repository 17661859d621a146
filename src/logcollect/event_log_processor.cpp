/*
 * Collects the logs that belong to a fault event and packs them into one zip. OnEvent decides
 * whether a pack is due, fixes its folder and name, and queues a LogJob on the worker pool. On a
 * worker, ProcessEventLog reads the collection rules, gathers files through GetSrcLogFileList,
 * writes the zip with PackLogToZip and then deletes the files marked for removal. OnLoad creates
 * the pool and the guard that checks source paths, so it has to run before fault events arrive.
 * Workers share the guard, the counters and packFailures, while each job works on its own copy of
 * the LogJob and the rules.
 */
#include "logcollect/event_log_processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "config/privacy_xml_parser.h"
#include "core/event.h"
#include "core/plugin_factory.h"
#include "logcollect/folder_scan.h"
#include "logcollect/vendor_file_catcher.h"
#include "os/log.h"
#include "os/root_path.h"
#include "os/unique_fd.h"
#include "utils/cmd_processor.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/folder_walker.h"
#include "utils/name_pattern.h"
#include "utils/string_util.h"
#include "utils/time_util.h"
#include "utils/zip_pack.h"

namespace android {
namespace Vantrix {

// The macro turns the class name into the registry key, so renaming the class changes the name
// under which the platform finds the plugin.
VANTRIX_REGISTER_PLUGIN(EventLogProcessor);

namespace {

constexpr const char *kPluginName = "EventLogProcessor";
constexpr const char *kPluginVersion = "EventLogProcessor-1.0";
constexpr const char *kTaskName = "log_processor";
constexpr uint8_t kTaskPriority = 50;
constexpr const char *kFingerprintProp = "ro.build.fingerprint";
constexpr const char *kLocaleProp = "ro.product.locale";
constexpr const char *kPackTimeFormat = "%Y%m%d%H%M%S";
// Command outputs are read by the pack step alone: what they hold goes into packs that only
// the companion app may read.
constexpr mode_t kCmdOutputMode = 0660;
// A pack being written: no one reads it before it is whole and has the app's group.
constexpr mode_t kPackTempMode = 0600;
// Rule options and their defaults.
constexpr int32_t kDefaultBlockSec = 10;
// The command part of an output name without "output": its first and its last characters.
constexpr size_t kCmdNamePart = 10;

// Removes a working file of a held folder only while its name still leads to the file that
// was made.
void DeleteOwn(const LogCollectGuard::SourceFile &file)
{
    // The lookup goes through the held folder descriptor and does not follow a link, so what is
    // examined is the entry itself in the folder where the file was made, even if the folder's
    // path leads elsewhere by now.
    struct stat st {};
    if (file.folder == nullptr || !file.folder->ok() ||
        fstatat(file.folder->get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ALOGE("%s  file not exist %s", "DeleteFile", file.path.c_str());
        return;
    }
    if (st.st_dev != file.dev || st.st_ino != file.ino) {
        ALOGW("%s %s is another file than the one made: left alone", "DeleteLogFile",
              file.path.c_str());
        return;
    }
    if (unlinkat(file.folder->get(), file.name.c_str(), 0) != 0) {
        // Saved first, because evaluating the logging arguments may change errno.
        const int error = errno;
        ALOGE("%s remove file %s errno:%d, err:%s", "DeleteFile", file.path.c_str(), error,
              strerror(error));
    }
}

EventStats::Counter &LogCounter(const char *name)
{
    return EventStats::GetInstance().Find(EventStats::Kind::PLUGIN, kPluginName, name);
}

}  // namespace

// The counters are looked up by name once, here. packsPlanned rises in OnEvent and the worker's
// outcome is counted later, so the planned number runs ahead of the outcomes while jobs are queued
// or running.
EventLogProcessor::Counters::Counters()
    : refused(LogCounter("refused")),
      passedOn(LogCounter("passedOn")),
      control(LogCounter("control")),
      skippedNoLogRule(LogCounter("skipped.noLogRule")),
      skippedNoCatchLog(LogCounter("skipped.noCatchLog")),
      skippedDropped(LogCounter("skipped.dropped")),
      packsPlanned(LogCounter("packsPlanned")),
      packsWritten(LogCounter("packsWritten")),
      packsFailed(LogCounter("packsFailed")),
      nothingToPack(LogCounter("nothingToPack")),
      bytesPacked(LogCounter("bytesPacked"))
{
}

EventLogProcessor::EventLogProcessor() = default;

// Covers a plugin destroyed without OnUnload. OnUnload stops the pool but leaves mPool set, so
// after it the pool is stopped a second time here.
EventLogProcessor::~EventLogProcessor()
{
    if (mPool != nullptr) {
        mPool->Stop();
    }
}

void EventLogProcessor::OnLoad()
{
    SetName(kPluginName);
    SetVersion(kPluginVersion);
    PluginContext *ctx = GetPluginContext();
    mVersion = DevInfo::GetOrbaVersion(ctx);
    // The range starts and ends at the same id. It is set before the listener is registered below,
    // so that a broadcast does not meet a listener without its range.
    AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(EVENT_ID_CONFIG_UPDATE, EVENT_ID_CONFIG_UPDATE));
    // Without a context there is no guard, and static and dynamic rules then collect nothing.
    if (ctx != nullptr) {
        ctx->RegisterUnorderedEventListener(this);
        mGuard = new LogCollectGuard(ctx->GetSystemConfigDir(), LogCollectGuard::OwnFolders(*ctx),
                                     LogCollectGuard::OwnFiles(*ctx));
        mGuard->Load();
    }
    // The pool comes after the guard is loaded, so a task finds the guard complete. Until mPool is
    // set, OnEvent counts a planned pack as failed instead of queuing it.
    mPool = new EventThreadPool(kMaxWorkers, kPoolName);
    mPool->Start();
    InitRecordLogCnt();
    ALOGI("%s EventLogProcessor OnLoad ok", __func__);
}

void EventLogProcessor::OnUnload()
{
    if (mPool != nullptr) {
        mPool->Stop();
    }
}

std::string EventLogProcessor::GetListenerName()
{
    return GetName();
}

void EventLogProcessor::Dump(int fd, const std::vector<std::string> & /*args*/)
{
    if (mPool == nullptr) {
        return;
    }
    dprintf(fd, "%s workers=%d running=%d queued=%zu\n", kPoolName, mPool->GetThreadCount(),
            mPool->GetBusyCount(), mPool->GetQueueSize());
}

std::string EventLogProcessor::ConfigDir(const std::string &fileName)
{
    // Asked again on each call, because the answer switches between the system and the cloud
    // folder as their copies change. The result is empty without a context.
    PluginContext *ctx = GetPluginContext();
    return ctx != nullptr ? ctx->GetConfigDir(fileName) : std::string();
}

// GetEventDirPath appends the domain directly to this path, so the context has to supply it with a
// trailing slash.
std::string EventLogProcessor::WorkDir()
{
    PluginContext *ctx = GetPluginContext();
    return ctx != nullptr ? ctx->GetWorkDir() : std::string();
}

void EventLogProcessor::DeleteEntry(const FolderWalker &dir, const std::string &name)
{
    uint64_t removed = 0;
    if (dir.Remove(name, removed) != 0) {
        // Copied before logging, which may change errno. An entry that is already gone gets a
        // message of its own.
        const int error = errno;
        if (error == ENOENT) {
            ALOGE("%s  file not exist %s", "DeleteFile", dir.PathOf(name).c_str());
        } else {
            ALOGE("%s remove file %s errno:%d, err:%s", "DeleteFile", dir.PathOf(name).c_str(),
                  error, strerror(error));
        }
    }
}

FolderWalker EventLogProcessor::OpenWorkFolder()
{
    return FolderWalker::Open(WorkDir());
}

void EventLogProcessor::LogBadFolder(const char *func, const std::string &path, int error,
                                     const std::string &undone)
{
    // ELOOP and ENOTDIR mean that something other than a real directory stands on the path; any
    // other error is reported by its text. The whole message is the key given to FirstTime, so the
    // same folder failing for a different reason forms a new key. Without a guard each call logs.
    const std::string why = error == ELOOP || error == ENOTDIR
                                ? "is no folder of its own (a link or a file)"
                                : std::string("cannot be opened: ") + strerror(error);
    const std::string message = path + " " + why + ", " + undone;
    if (mGuard == nullptr || mGuard->FirstTime(message)) {
        ALOGW("%s %s", func, message.c_str());
    }
}

// Describes a file that the collector made itself. The shared descriptor keeps the event's folder
// open as long as the record lives, and the device and inode from `st` let DeleteOwn recognise the
// file later, so `st` has to come from the file just made. The own and remove marks send it to
// DeleteOwn once packing is over.
EventLogProcessor::CollectedFile EventLogProcessor::OwnFile(const LogJob &job,
                                                            const std::string &name,
                                                            const struct stat &st)
{
    auto source = std::make_shared<LogCollectGuard::SourceFile>();
    source->path = job.folder + "/" + name;
    source->folder = job.dirFd;
    source->name = name;
    source->dev = st.st_dev;
    source->ino = st.st_ino;
    source->size = static_cast<uint64_t>(st.st_size);
    source->deletable = true;
    CollectedFile file;
    file.path = source->path;
    file.source = source;
    file.remove = true;
    file.own = true;
    return file;
}

bool EventLogProcessor::OpenEventFolder(LogJob &job)
{
    // The worker reaches the folder again from the work folder, place by place: whatever
    // was put on the way since the pipeline named it is never followed.
    auto dir = std::make_shared<FolderWalker>(FolderWalker::OpenBeneath(WorkDir(), job.folder));
    // Kept across the fcntl and the allocation below, so that a caller logging a failed opening
    // sees the errno of OpenBeneath.
    const int error = errno;
    // A second descriptor for the same folder: the records made by OwnFile share it and stay
    // usable independently of the walker. It holds -1 when the folder could not be opened.
    job.dirFd =
        std::make_shared<const UniqueFd>(dir->ok() ? fcntl(dir->fd(), F_DUPFD_CLOEXEC, 0) : -1);
    // Set even when the opening failed, so a non-null dir says only that it was tried. Users of
    // CreateFile therefore check the descriptor they get back.
    job.dir = dir;
    errno = error;
    return dir->ok() && job.dirFd->ok();
}

sp<EventLoop> EventLogProcessor::WorkLoop()
{
    sp<EventLoop> loop = GetLooper();
    // The shared work loop stands in when the plugin was given no loop of its own; without a
    // context the result can be null.
    if (loop == nullptr && GetPluginContext() != nullptr) {
        loop = GetPluginContext()->GetSharedWorkLoop();
    }
    return loop;
}

// One entry point for asking and for counting: callers pass 0 to ask, 1 for a new pack and a
// negative number for packs that are gone. CheckAndClearLogFolder takes true as the sign that
// packs have to be cleared, and reads the limit and the id range from `quota`.
bool EventLogProcessor::CountPacks(uint32_t eventId, int32_t incr,
                                   EventQuotaXmlParser::DomainQuota *quota)
{
    return EventQuotaXmlParser::getInstance()->CheckLogCntLimitAfterIncr(
        ConfigDir(EventQuotaXmlParser::kFileName), mVersion, eventId, incr, quota);
}

EVENT_RET EventLogProcessor::OnEvent(sp<Event> &event)
{
    if (event == nullptr) {
        return RET_FAIL;
    }
    const uint32_t id = event->eventId;
    ALOGD("%s EventLogProcessor event=%u,%d", __func__, id, static_cast<int>(event->type));
    try {
        if (event->type == EVENT_TYPE_RAW) {
            stats.passedOn.Add();
            return RET_CONTINUE;
        }
        if (event->type == EVENT_TYPE_MESSAGE) {
            if (id == EVENT_ID_UPLOAD_SWITCH || id == EVENT_ID_CONFIG_UPDATE) {
                ProcessCfgOrUeUpdate(event);
            } else if (id == EVENT_ID_PACK_LOG) {
                ALOGD("%s start log pack", __func__);
                // The outcome travels back on the event itself, with -1 when CanUpload says no.
                // The event continues in either case.
                int result = CanUpload() ? CheckAndProcessUploadEvent() : -1;
                ALOGD("%s log pack %d", __func__, result);
                event->SetValue(EVENT_SERVICE_UPLOAD_RET, result);
            }
            stats.control.Add();
            return RET_CONTINUE;
        }
        // This test comes after the RAW and MESSAGE branches because their ids need not be fault
        // ids. RET_FAIL ends the event in its pipeline, whereas a fault id on an event of another
        // type is merely passed on below.
        if (!IsFaultEventId(id)) {
            stats.refused.Add();
            return RET_FAIL;
        }
        if (event->type != EVENT_TYPE_FAULT) {
            stats.passedOn.Add();
            return RET_CONTINUE;
        }
        LogJob job;
        if (!CheckIfNeedProcessLog(event, job)) {
            CountSkipped(event);
            return RET_CONTINUE;
        }
        // Counted before the pool is checked, so an event that finds no pool shows up as both
        // planned and failed.
        stats.packsPlanned.Add();
        // Runs on the calling thread before the job is queued, so older packs over the quota are
        // cleared before the worker adds the new one.
        CheckAndClearLogFolder(id);
        if (mPool == nullptr) {
            stats.packsFailed.Add();
            return RET_CONTINUE;
        }
        // The task holds a strong reference to the plugin and its own copy of the job, so both
        // outlast the wait in the queue. The event is not captured: whatever the worker needs from
        // it has to be put into LogJob first.
        sp<EventLogProcessor> self(this);
        mPool->AddTask(
            [self, job]() {
                ALOGD("%s event %d", kTaskName, static_cast<int>(job.eventId));
                self->ProcessEventLog(job);
            },
            kTaskName, 0, kTaskPriority);
    } catch (const std::exception &e) {
        // A failure while planning is logged and the event still goes on to the next plugin, since
        // its own handling does not depend on its logs.
        ALOGE("%s event %u failed: %s", __func__, id, e.what());
    }
    return RET_CONTINUE;
}

// Works out again why CheckIfNeedProcessLog said no, from the same event values. With no marker
// against collecting, a drop reason is the only cause left, so a new reason to skip there needs a
// branch here too.
void EventLogProcessor::CountSkipped(const sp<Event> &event)
{
    const std::string noCatchLog = event->GetValue(EVENT_KEY_NO_CATCH_LOG);
    if (noCatchLog == NO_CATCH_LOG_NO_LOG_CONFIG) {
        stats.skippedNoLogRule.Add();
    } else if (!noCatchLog.empty()) {
        stats.skippedNoCatchLog.Add();
    } else {
        stats.skippedDropped.Add();
    }
}

void EventLogProcessor::OnUnorderedEvent(sp<Event> event)
{
    if (event == nullptr || event->type != EVENT_TYPE_MESSAGE ||
        event->eventId != EVENT_ID_CONFIG_UPDATE) {
        return;
    }
    // Broadcasts arrive on the dispatch loop; the switch is the plugin loop's business.
    sp<EventLoop> loop = WorkLoop();
    // With no loop to run on, the update is dropped here.
    if (loop != nullptr) {
        loop->AddEvent(this, event, 0, false);
    }
}

// The domain number in decimal is also the name of the event's folder below the work folder.
std::string EventLogProcessor::GetDomain(uint32_t eventId)
{
    return std::to_string(EventDomain(eventId));
}

// The folder depends on the upload switch at the time of the call: for domain 7 it is the work
// folder plus "7" while uploading is on, and that path plus a slash and kUeOffFolder otherwise. A
// folder that cannot be made is only logged and its path is returned all the same.
std::string EventLogProcessor::GetEventDirPath(uint32_t eventId)
{
    std::string place = GetDomain(eventId);
    if (DevInfo::GetUploadSwitch(GetPluginContext()) != kUploadOn) {
        place += std::string("/") + kUeOffFolder;
    }
    const std::string folder = WorkDir() + place;
    // Made when missing, through the work folder and never through a link on the way.
    if (!OpenWorkFolder().MakeBeneath(place, kFolderMode).ok()) {
        LogBadFolder(__func__, folder, errno, "no pack of its events is made");
    }
    return folder;
}

std::string EventLogProcessor::GetLogPackName(const sp<Event> &event)
{
    PluginContext *ctx = GetPluginContext();
    std::string fingerprint =
        ctx != nullptr ? ctx->GetSysProperity(kFingerprintProp, "unknown") : "unknown";
    // The fingerprint becomes part of a file name, so its separators have to go: "a/b:1/c" turns
    // into "a_b_1_c".
    fingerprint = StringUtil::ReplaceStr(fingerprint, "/", "_");
    fingerprint = StringUtil::ReplaceStr(fingerprint, ":", "_");
    // The second at which storage decided to collect, when it did: the current second may
    // already be that of the next collection of the same event.
    const uint64_t second = event->logTime != 0 ? event->logTime : TimeUtil::GetTimestampSecond();
    std::string when = TimeUtil::GetTimeDateStr(static_cast<int64_t>(second), kPackTimeFormat);
    // CheckAndClearLogFolder recovers the event id from this name through
    // FolderScan::GetPackEventId, so the layout here and that reader have to change together.
    return "EventId_" + fingerprint + "_" + DevInfo::GetSerinalNo() + "_" + when + "_" +
           std::to_string(event->eventId) + ".zip";
}

// Second and microsecond help to keep apart the working files of rules and jobs that share a
// folder. The microseconds are not padded: 42 gives "_42_" at the end.
std::string EventLogProcessor::WorkFilePrefix()
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    std::string when = TimeUtil::GetTimeDateStr(static_cast<int64_t>(tv.tv_sec), kPackTimeFormat);
    return when + "_" + std::to_string(static_cast<long>(tv.tv_usec)) + "_";
}

bool EventLogProcessor::CheckIfNeedProcessLog(sp<Event> &event, LogJob &job)
{
    const std::string noCatchLog = event->GetValue(EVENT_KEY_NO_CATCH_LOG);
    if (!noCatchLog.empty()) {
        // A marker other than the one for a missing rule is copied into the pack name value, so a
        // reader of that value finds the marker text in place of a path.
        if (noCatchLog != NO_CATCH_LOG_NO_LOG_CONFIG) {
            event->SetValue(EVENT_KEY_ZIP_LOG_NAME, noCatchLog);
        }
        return false;
    }
    if (!event->GetValue(EVENT_KEY_DROP_REASON).empty()) {
        return false;
    }
    // The folder and the name are fixed here, once: the worker packs into exactly the place
    // that "zipLogName" announces, even when the upload switch changes meanwhile.
    job.eventId = event->eventId;
    job.folder = GetEventDirPath(event->eventId);
    job.packName = GetLogPackName(event);
    const std::string ueOff = std::string("/") + kUeOffFolder;
    // A folder for uploading switched off leaves the event without a path; only the bare pack name
    // is set below. Otherwise the announced path lies in kUploadingFolder, where the pack goes
    // when it is handed over, while the worker first publishes it in job.folder.
    if (!StringUtil::EndsWith(job.folder, ueOff)) {
        event->SetValue(EVENT_KEY_ZIP_LOG_NAME,
                        job.folder + "/" + kUploadingFolder + "/" + job.packName);
    }
    event->SetValue(EVENT_LOG_ZIP_NAME, job.packName);
    return true;
}

void EventLogProcessor::CheckAndClearLogFolder(uint32_t eventId)
{
    EventQuotaXmlParser::DomainQuota quota;
    // An increment of 0 asks without counting anything; false means that nothing has to be
    // cleared.
    if (!CountPacks(eventId, 0, &quota)) {
        return;
    }
    const std::string domain = GetDomain(eventId);
    const FolderWalker folder = OpenWorkFolder().Child(domain);
    const FolderWalker ueOff = folder.Child(kUeOffFolder);
    // Clearing goes down to half the limit, so there is room for several packs before the next
    // clearing. With maxLogCnt 5, keep is 2, and of five matching packs three are deleted. The
    // first ones in the order of GetLogFiles survive, so that order decides which packs go.
    const uint32_t keep = quota.maxLogCnt / 2;
    uint32_t kept = 0;
    int32_t deleted = 0;
    for (const PackFile &pack : GetLogFiles(folder, ueOff, domain)) {
        // A quota with a lower bound covers only the ids from eventMin to eventMax. Packs outside
        // that range, or whose name yields no id (0), are passed over and do not use up a place
        // among those kept.
        if (quota.eventMin != 0) {
            uint32_t packId = FolderScan::GetPackEventId(pack.name);
            if (packId == 0 || packId < quota.eventMin || packId > quota.eventMax) {
                continue;
            }
        }
        if (kept < keep) {
            ++kept;
            continue;
        }
        DeleteEntry(pack.ueOff ? ueOff : folder, pack.name);
        ++deleted;
    }
    if (deleted > 0) {
        ALOGI("%s event %u: %d packs over the quota deleted", __func__, eventId, deleted);
        CountPacks(eventId, -deleted);
    }
}

void EventLogProcessor::ProcessEventLog(const LogJob &job)
{
    const int id = static_cast<int>(job.eventId);
    ALOGD("%s ProcessEventLog ProcessEventLog eventid %d", __func__, id);
    bool counted = false;  // the pack's outcome was counted
    try {
        // Where the rules come from decides what they may run: a cloud folder is
        // downloaded input.
        LogJob work = job;
        const std::string ruleDir = ConfigDir(EventUploadXmlParser::kFileName);
        PluginContext *ctx = GetPluginContext();
        work.rulesFile = ruleDir + EventUploadXmlParser::kFileName;
        // Any folder other than the system one counts as a cloud folder. AddCmdLog uses the flag
        // to hold the rule's command to the allow list.
        work.cloudRules = ctx != nullptr && ruleDir != ctx->GetSystemConfigDir();
        EventUploadXmlParser::RuleList cached;
        EventUploadXmlParser::getInstance()->GetEventLogCollectInfo(ruleDir, job.eventId, cached);
        if (cached.empty()) {
            ALOGI("%s find xml log is null", __func__);
            stats.nothingToPack.Add();
            return;
        }
        // The reader's rule objects are shared by every event of the number; an event that
        // wrote its files into them could delete the files of another event being collected
        // at the same time. Each event works on rules of its own.
        EventUploadXmlParser::RuleList rules;
        for (const auto &rule : cached) {
            rules.push_back(new LogCollectInfo(rule->GetCollectType(), rule->GetAttributes()));
        }
        // Command outputs and vendor copies are made in it, and the pack is written there.
        if (!OpenEventFolder(work)) {
            // The job goes on without its folder: sources read in place are still gathered, and
            // PackLogToZip then fails to create its file, which puts the event among the failed
            // packs rather than leaving it uncounted.
            LogBadFolder(__func__, work.folder, errno, "no pack of its events is made");
        }
        std::vector<CollectedFile> files = GetSrcLogFileList(work, rules);
        if (files.empty()) {
            stats.nothingToPack.Add();
            return;
        }
        // Set before packing, because PackLogToZip counts a written pack itself. An exception from
        // the deletion that follows must not add a failure to an outcome already counted.
        counted = true;
        if (!PackLogToZip(work, files)) {
            stats.packsFailed.Add();
        }
        DeleteCollected(files);
    } catch (const std::exception &e) {
        ALOGE("%s event %d failed: %s", __func__, id, e.what());
        if (!counted) {
            stats.packsFailed.Add();
        }
    }
    ALOGD("%s ProcessEventLog ProcessEventLog eventid over %d", __func__, id);
}

std::vector<EventLogProcessor::CollectedFile> EventLogProcessor::GetSrcLogFileList(
    const LogJob &job, const EventUploadXmlParser::RuleList &rules)
{
    // Static and command rules append to this list and dynamic rules insert at its front, so
    // dynamic files come first in the pack whatever the order of the rules.
    std::vector<CollectedFile> files;
    for (const auto &rule : rules) {
        if (!IsPrivacycompliance(rule)) {
            ALOGD("%s log complaince not allow, type=%d", __func__, rule->GetCollectType());
            continue;
        }
        switch (rule->GetCollectType()) {
            case LogCollectInfo::LOG_COLLECT_STATIC:
                ALOGD("%s log type =LOG_COLLECT_STATIC", __func__);
                AddStaticLog(job, rule, files);
                break;
            case LogCollectInfo::LOG_COLLECT_DYNAMIC:
                ALOGD("%s log type =LOG_COLLECT_DYNAMIC", __func__);
                AddDynamicLog(job, rule, files);
                break;
            case LogCollectInfo::LOG_COLLECT_CMD:
                ALOGD("%s log type =LOG_COLLECT_CMD", __func__);
                AddCmdLog(job, rule, files);
                break;
            default:
                break;
        }
    }
    return files;
}

// Compares the rule with the policy for the device's locale. The rule's privacy level may not
// exceed the policy's and its fault level may not be below it: under a policy of privacy 3 and
// fault 2, a rule with 3 and 2 passes, while privacy 4 or fault 1 is turned down. The policy is
// asked again for each rule.
bool EventLogProcessor::IsPrivacycompliance(const sp<LogCollectInfo> &rule)
{
    EventUtil::FaultLevel fault = EventUtil::FAULT_LEVEL_GENERAL;
    EventUtil::PrivacyLevel privacy = EventUtil::PRIVACY_LEVEL_L1;
    PluginContext *ctx = GetPluginContext();
    std::string locale = ctx != nullptr ? ctx->GetSysProperity(kLocaleProp, "") : std::string();
    PrivacyXmlParser::getInstance()->GetPolicyByLocale(ConfigDir(PrivacyXmlParser::kFileName),
                                                       mVersion, locale, true, fault, privacy);
    return privacy >= rule->GetPrivacyLevel() && rule->GetFaultLevel() >= fault;
}

void EventLogProcessor::LogRefusal(const char *func, const LogJob &job,
                                   const sp<LogCollectInfo> &rule, const std::string &why)
{
    // Rule, rules file and reason together form the key for FirstTime, so another reason for the
    // same rule makes a new message. Unlike LogBadFolder, nothing is logged without a guard.
    const std::string message = rule->Describe() + " of " + job.rulesFile + " refused: " + why;
    if (mGuard != nullptr && mGuard->FirstTime(message)) {
        ALOGW("%s %s", func, message.c_str());
    }
}

// Only the delete option is set aside here; the callers go on and collect the file.
void EventLogProcessor::LogNoDelete(const char *func, const LogJob &job,
                                    const sp<LogCollectInfo> &rule)
{
    LogRefusal(func, job, rule,
               "option delete: its log root allows no deleting (readonly, /proc or /sys), so "
               "nothing is deleted");
}

void EventLogProcessor::AddStaticLog(const LogJob &job, const sp<LogCollectInfo> &rule,
                                     std::vector<CollectedFile> &files)
{
    const std::string path = rule->GetValue("path");
    if (path.empty() || mGuard == nullptr) {
        return;
    }
    std::string why;
    CollectedFile file;
    // Vendor files are copied into the event's folder and the copy is packed; other files are
    // opened in place through the guard.
    if (StringUtil::StartsWith(path, VendorFileCatcher::kVendorRoot)) {
        bool deletable = false;
        if (mGuard->CheckVendorPath(path, deletable, why) != LogCollectGuard::Verdict::OK) {
            LogRefusal(__func__, job, rule, why);
            return;
        }
        const bool wantDelete = rule->IsDeleteLog();
        if (wantDelete && !deletable) {
            LogNoDelete(__func__, job, rule);
        }
        VendorFileCatcher::Copy copy;
        // The rule's delete wish is handed to CatchFile here, because the remove mark that OwnFile
        // sets below concerns the copy alone.
        if (job.dir == nullptr || !VendorFileCatcher::CatchFile(path, *job.dir, WorkFilePrefix(),
                                                                copy, wantDelete && deletable)) {
            return;
        }
        file = OwnFile(job, copy.name, copy.st);  // the copy is the collector's own
        rule->SetDeleteFlag(true);
    } else {
        auto source = std::make_shared<LogCollectGuard::SourceFile>();
        LogCollectGuard::Verdict verdict = mGuard->OpenFile(path, *source, why);
        if (verdict == LogCollectGuard::Verdict::REFUSED) {
            LogRefusal(__func__, job, rule, why);
            return;
        }
        // A missing or empty file is not a refusal: it is left out with an informational line and
        // gets no entry in the pack. The record's own path is used in that line only when the
        // verdict is OK.
        if (verdict == LogCollectGuard::Verdict::MISSING || source->size == 0) {
            ALOGI(
                "%s file %s len is zero", __func__,
                (verdict == LogCollectGuard::Verdict::OK ? source->path : RootPath(path)).c_str());
            return;
        }
        rule->SetDeleteFlag(false);
        if (rule->IsDeleteLog()) {  // the rule's own option
            // A file that may not be deleted is still packed; only its remove mark stays off.
            if (source->deletable) {
                file.remove = true;
            } else {
                LogNoDelete(__func__, job, rule);
            }
        }
        file.path = source->path;
        // Keeps the record that the guard filled in, so AddToPack opens the file through it
        // instead of looking the path up afresh.
        file.source = source;
    }
    files.push_back(file);
    rule->SetFiles({file.path});
}

void EventLogProcessor::AddDynamicLog(const LogJob &job, const sp<LogCollectInfo> &rule,
                                      std::vector<CollectedFile> &files)
{
    const std::string dir = rule->GetValue("dir");
    const std::string pattern = rule->GetValue("pattern");
    if (dir.empty() || pattern.empty() || mGuard == nullptr) {
        return;
    }
    // Brings the rule's folder to one form, with a leading slash and none at the end: "data/log/"
    // becomes "/data/log".
    const std::string folder = "/" + StringUtil::TrimStr(dir, '/');
    const int32_t latest = rule->GetOptionByName("latest", kDefaultLatest);
    const bool vendor = StringUtil::StartsWith(dir, VendorFileCatcher::kVendorRoot);
    const bool wantDelete = rule->IsDeleteLog();
    std::string why;
    std::vector<CollectedFile> found;
    if (vendor) {
        bool deletable = false;
        if (mGuard->CheckVendorPath(folder, deletable, why) != LogCollectGuard::Verdict::OK) {
            LogRefusal(__func__, job, rule, why);
            return;
        }
        if (wantDelete && !deletable) {
            LogNoDelete(__func__, job, rule);
        }
        std::vector<VendorFileCatcher::Copy> copies;
        if (job.dir != nullptr && VendorFileCatcher::CatchFilesByPattern(
                                      folder, pattern, latest, *job.dir, WorkFilePrefix(), copies,
                                      wantDelete && deletable)) {
            // Each copy gets a record of its own, so it is deleted after packing whether or not
            // the rule asks for deletion.
            for (const auto &copy : copies) {
                found.push_back(OwnFile(job, copy.name, copy.st));
            }
        }
    } else {
        NamePattern matcher;
        // A pattern that does not compile ends this rule only; the other rules of the event still
        // run.
        if (!matcher.Compile(pattern, why)) {
            ALOGW("%s pattern %s invalid: %s", "GetFileInDirByPattern", pattern.c_str(),
                  why.c_str());
            return;
        }
        std::vector<LogCollectGuard::SourceFile> sources;
        // Only a refusal stops here. Any other verdict goes on with the sources that were opened,
        // and an empty list ends at the check for found files below.
        if (mGuard->OpenNewest(folder, matcher, latest, sources, why) ==
            LogCollectGuard::Verdict::REFUSED) {
            LogRefusal(__func__, job, rule, why);
            return;
        }
        // Keeps the note about deletion to one per rule, however many of its files may not be
        // deleted.
        bool saidNoDelete = false;
        for (auto &source : sources) {
            CollectedFile file;
            file.path = source.path;
            file.remove = wantDelete && source.deletable;
            if (wantDelete && !source.deletable && !saidNoDelete) {
                LogNoDelete(__func__, job, rule);
                saidNoDelete = true;
            }
            // The move comes last, since the path and the deletable mark have to be read from the
            // source before it is emptied.
            file.source = std::make_shared<const LogCollectGuard::SourceFile>(std::move(source));
            found.push_back(std::move(file));
        }
    }
    if (found.empty()) {
        ALOGD("%s upload dynamic dir=%s,pattern=%s size is 0", __func__, folder.c_str(),
              pattern.c_str());
        return;
    }
    std::vector<std::string> paths;
    for (const auto &file : found) {
        paths.push_back(file.path);
    }
    files.insert(files.begin(), found.begin(), found.end());
    rule->SetFiles(paths);
    // The rule's flag is true only for vendor copies. What DeleteCollected removes is decided by
    // the remove mark of each file, not by this flag.
    rule->SetDeleteFlag(vendor);
}

void EventLogProcessor::AddCmdLog(const LogJob &job, const sp<LogCollectInfo> &rule,
                                  std::vector<CollectedFile> &files)
{
    const std::string run = rule->GetValue("run");
    const std::string output = rule->GetValue("output");
    if (run.empty()) {
        return;
    }
    // A command of a cloud copy would run as root on the word of whoever wrote the file.
    if (job.cloudRules && (mGuard == nullptr || !mGuard->AdmitsCommand(run))) {
        LogRefusal(__func__, job, rule,
                   "a rule of a cloud copy runs only commands that " +
                       (mGuard != nullptr ? mGuard->AllowListPath()
                                          : std::string(CmdAllowList::kFileName)) +
                       " admits");
        return;
    }
    std::string name;
    if (!output.empty()) {
        // The name comes from a rule file: it names a file of the event's folder, nothing
        // elsewhere.
        if (!VendorFileCatcher::IsPlainName(output)) {
            ALOGW("%s output %s is not a file name", __func__, output.c_str());
            return;
        }
        name = output;
    } else {
        // Derives a file name from the command when the rule gives none. "logcat -d -b all"
        // becomes "logcat_-d_-b_all", 16 characters; its first ten and last ten give
        // "logcat_-d__-d_-b_all". The two parts overlap below 20 characters, and a command of ten
        // or fewer is used whole.
        std::string flat = run;
        std::replace_if(
            flat.begin(), flat.end(), [](char c) { return c == ' ' || c == '\n' || c == '/'; },
            '_');
        name = flat.substr(0, kCmdNamePart);
        if (flat.size() > kCmdNamePart) {
            name += flat.substr(flat.size() - kCmdNamePart);
        }
    }
    const std::string fileName = WorkFilePrefix() + name;
    const std::string path = job.folder + "/" + fileName;
    // Created exclusively through the event's folder: nothing in its place is followed or
    // reused.
    UniqueFd fd = job.dir != nullptr ? job.dir->CreateFile(fileName, kCmdOutputMode) : UniqueFd();
    if (!fd.ok()) {
        ALOGD("%s Fail to create %s.", __func__, path.c_str());
        return;
    }
    // The worker waits here for the command. Its limits are the rule's "block" option, 10 seconds
    // when not given, and kMaxCmdOutputBytes for the output.
    CmdProcessor::WriteCommandResultToFileWithTimeout(
        fd.get(), run, rule->GetOptionByName("block", kDefaultBlockSec), kMaxCmdOutputBytes);
    fsync(fd.get());
    struct stat st {};
    // Taken from the open descriptor, so the device and inode recorded are those of the file
    // created above.
    const bool examined = fstat(fd.get(), &st) == 0;
    fd.reset();
    CollectedFile file = OwnFile(job, fileName, st);
    if (!examined || st.st_size == 0) {
        ALOGI("%s file %s len is zero", __func__, path.c_str());
        // An empty output never enters `files`, so DeleteCollected would not see it; it has to be
        // removed here.
        DeleteOwn(*file.source);
        return;
    }
    files.push_back(file);
    rule->SetFiles({path});
    rule->SetDeleteFlag(true);
}

void EventLogProcessor::DeleteCollected(const std::vector<CollectedFile> &files)
{
    for (const auto &file : files) {
        if (!file.remove) {
            continue;
        }
        // Files the collector made are removed by DeleteOwn after comparing device and inode.
        // Original log files go through the guard, and without one they stay.
        if (file.own) {
            ALOGD("%s delete file = %s", "DeleteLogFile", file.path.c_str());
            DeleteOwn(*file.source);
        } else if (file.source != nullptr && mGuard != nullptr) {
            mGuard->Delete(*file.source);
        }
    }
}

bool EventLogProcessor::PublishPack(const LogJob &job, const FolderWalker &dir,
                                    const std::string &temp)
{
    // Pack names have whole seconds, those of storage's decisions, which are a spacing apart:
    // a second pack of the same event in the same second (a spacing of 0 s, the clock set
    // back, or the storage plugin could not keep the time of the first when its commit
    // failed) has the name of the first. The first one stays, in its folder or handed over, and is
    // never replaced, nor is a name ever both in the folder and in "uploading".
    if (dir.Child(kUploadingFolder).Examine(job.packName).kind != FolderWalker::Kind::kGone) {
        // A name already present in the uploading folder is treated like one taken in the event's
        // folder: both end in the message below and a false result, after which the caller takes
        // back its count and removes the temporary file.
        errno = EEXIST;
    } else if (dir.Publish(temp, job.packName)) {
        return true;
    } else if (errno != EEXIST) {
        const int error = errno;
        ALOGE("%s move file %s to %s failed, err:%d, %s", "MoveFile", dir.PathOf(temp).c_str(),
              dir.PathOf(job.packName).c_str(), error, strerror(error));
        return false;
    }
    ALOGI("%s %s exists already, a second pack of event %u in the same second dropped", __func__,
          job.packName.c_str(), job.eventId);
    return false;
}

void EventLogProcessor::AddToPack(ZipPack &pack, const CollectedFile &file)
{
    const std::string entry = ZipPack::EntryName(file.path);
    // Cleared so that an ENOENT left by some earlier call cannot silence the message below.
    errno = 0;
    UniqueFd fd = file.source != nullptr ? file.source->Open() : UniqueFd();
    struct stat st {};
    if (fd.ok() && fstat(fd.get(), &st) == 0) {
        // Attributes and content come from the same descriptor, so the entry describes the very
        // file that is read.
        pack.AddFileFromFd(entry, fd.get(), st);
        return;
    }
    // Gone since it was collected (as a rotated log is), or no longer the file that was
    // checked: its entry stays empty, as that of a file gone before its batch always did.
    if (errno != ENOENT) {
        ALOGI("%s open file %s failed", "AddFileContentToZip", file.path.c_str());
    }
    pack.AddMissingFile(entry);
}

// Writes the pack under a temporary name and makes it visible only when whole. The order matters:
// write, close, sync the data, set group and mode, count, publish, sync the folder. Before
// publishing, a failure removes the temporary file and leaves no count behind.
bool EventLogProcessor::PackLogToZip(const LogJob &job, const std::vector<CollectedFile> &files)
{
    // Used only when the job brings no folder. It has to live as long as the function, because
    // `dir` then points at the walker it owns.
    LogJob opened;
    const FolderWalker *dir = job.dir.get();
    if (dir == nullptr) {
        opened.folder = job.folder;
        OpenEventFolder(opened);
        dir = opened.dir.get();
    }
    const std::string temp = kPackTempPrefix + job.packName;
    // Created exclusively through the folder: a name that is taken (whatever another user put
    // there) is never written through.
    UniqueFd part = dir->CreateFile(temp, kPackTempMode);
    ZipPack pack;
    if (!part.ok() || !pack.CreateZipOnFd(part.get(), dir->PathOf(temp))) {
        const int error = errno;
        // The result of Failed decides whether this failure is logged; the return value is false
        // either way.
        if (packFailures.Failed(error)) {
            ALOGI("%s create zip failed %u", __func__, job.eventId);
        }
        // Only a file created here is removed. Without a descriptor the name may belong to
        // something that was there before.
        if (part.ok()) {
            unlinkat(dir->fd(), temp.c_str(), 0);
        }
        return false;
    }
    for (const CollectedFile &file : files) {
        if (pack.WriteFailed()) {
            break;  // a full disk: the pack is not whole whatever comes
        }
        AddToPack(pack, file);
    }
    bool whole = pack.Close();
    // An error noted by the zip stream takes precedence, as errno may come from a later, unrelated
    // call.
    int error = pack.StreamError() != 0 ? pack.StreamError() : errno;
    struct stat st {};
    // Data is synced before the pack gets its final name, so that name does not come to stand for
    // content that never reached the disk. The size read here is what bytesPacked adds.
    if (whole && (fsync(part.get()) != 0 || fstat(part.get(), &st) != 0)) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        if (packFailures.Failed(error)) {
            ALOGE("%s pack of event %u not written whole (%s), removed", __func__, job.eventId,
                  strerror(error));
        }
        unlinkat(dir->fd(), temp.c_str(), 0);
        return false;
    }
    packFailures.Succeeded(__func__, dir->PathOf(temp));
    // The app's group and mode come before the name: the pack is never visible to anyone
    // else.
    FileUtil::ShareWithCompanion(part.get(), kPackMode);
    // Counted before it becomes visible, so that an upload that moves it (and uncounts it)
    // always comes after its count.
    CountPacks(job.eventId, 1);
    if (!PublishPack(job, *dir, temp)) {
        // Takes back the count made just before, since no new pack appeared; the temporary file
        // goes with it.
        CountPacks(job.eventId, -1);
        unlinkat(dir->fd(), temp.c_str(), 0);
        return false;
    }
    // The pack is there for good once its name is synced; one that is not stays (its data
    // is whole), and the failure is logged.
    if (!dir->Sync()) {
        error = errno;
        if (packFailures.Failed(error)) {
            ALOGE("%s pack of event %u not synced (%s)", __func__, job.eventId, strerror(error));
        }
        // The count and the file both stay, because the pack has its name already. The false
        // result only makes ProcessEventLog add it to the failed packs.
        return false;
    }
    stats.packsWritten.Add();
    stats.bytesPacked.Add(static_cast<uint64_t>(st.st_size));
    return true;
}

}  // namespace Vantrix
}  // namespace android
