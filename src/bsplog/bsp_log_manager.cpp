// Loading, the folder rules and the watching of the board-support log manager; the
// cleaning is in bsp_log_manager_clean.cpp.
#include "bsplog/bsp_log_manager.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bsplog/log_folder_util.h"
#include "bsplog/log_mgr_callback.h"
#include "core/plugin_factory.h"
#include "os/log.h"
#include "os/root_path.h"
#include "os/unique_fd.h"
#include "utils/file_util.h"
#include "utils/json_util.h"
#include "utils/rule_file.h"

namespace android {
namespace Vantrix {

VANTRIX_REGISTER_PLUGIN(BSPLogManager);

namespace {

constexpr const char *kPluginName = "BSPLogManager";
constexpr const char *kPluginVersion = "BSPLogManager.0";
constexpr const char *kDisableProperty = "persist.bsp.logmgr.disable";
constexpr const char *kDebuggableProperty = "ro.debuggable";

// Accepts "1" and "true". Each default differs from the value it is compared with, so an unset
// property counts as off.
bool PropertyIsSet(PluginContext *ctx, const char *key)
{
    return ctx->GetSysProperity(key, "0") == "1" || ctx->GetSysProperity(key, "false") == "true";
}

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// The roots go through RootPath once here, and paths given by a rule go through it in GetFullPath;
// paths are compared as texts, so both sides need the same treatment.
BSPLogManager::BSPLogManager()
    : logRoot(RootPath(kBspLogRoot)),
      vendorLogRoot(RootPath(kBspVendorLogRoot)),
      reuseRoot(RootPath(kBspReuseRoot))
{
}

BSPLogManager::~BSPLogManager() = default;

// Without a context the property cannot be asked, and loading goes ahead.
bool BSPLogManager::PreToLoad()
{
    PluginContext *ctx = GetPluginContext();
    if (ctx != nullptr && PropertyIsSet(ctx, kDisableProperty)) {
        ALOGI("%s Will not load caused by disableLogMgr is true", __func__);
        return false;
    }
    return true;
}

// Only registers and schedules; rules, first cleaning and watches wait for DelayInit on the work
// loop. The file handler is added before that task because AddFileWatch refuses to work until
// GetPollFd has opened the inotify descriptor. With no loop, neither step takes place.
void BSPLogManager::OnLoad()
{
    SetName(kPluginName);
    SetVersion(kPluginVersion);
    ALOGI("%s BSPLogManager OnLoad \n", __func__);
    PluginContext *ctx = GetPluginContext();
    isDebug = ctx != nullptr && PropertyIsSet(ctx, kDebuggableProperty);
    sp<EventLoop> loop = WorkLoop();
    if (loop != nullptr) {
        loop->AddFileEventHandler(kBspLogListenerName, this);
        // The task holds a strong reference, so the manager outlives its wait in the queue.
        sp<BSPLogManager> self(this);
        loop->AddTask([self]() { self->DelayInit(); }, kBspDelayInitSec, false);
    }
    ALOGI("%s BSPLogManager Load Done! isDebug:%d\n", __func__, isDebug ? 1 : 0);
    // HandleRecords marks no folder for cleaning while this is false.
    isLoaded = true;
    // Both ends of the range are the same number, so one event is subscribed to.
    AddListenerInfo(EVENT_TYPE_MESSAGE, EventRange(EVENT_ID_CONFIG_UPDATE, EVENT_ID_CONFIG_UPDATE));
    if (ctx != nullptr) {
        ctx->RegisterUnorderedEventListener(this);
    }
}

void BSPLogManager::OnUnload()
{
    ALOGI("%s BSPLogManager OnUnload \n", __func__);
}

std::string BSPLogManager::GetListenerName()
{
    return GetName();
}

void BSPLogManager::OnUnorderedEvent(sp<Event> event)
{
    if (event == nullptr || event->eventId != EVENT_ID_CONFIG_UPDATE) {
        return;
    }
    ALOGD("%s Received Config Update, update config here", __func__);
    // Broadcasts arrive on the dispatch loop; the rules belong to the plugin's loop.
    sp<BSPLogManager> self(this);
    auto update = [self]() {
        self->ReadRules();
        ALOGI("%s update config done!", "OnUnorderedEvent");
    };
    sp<EventLoop> loop = WorkLoop();
    if (loop != nullptr) {
        loop->AddTask(update, 0, false);
    } else {
        // No loop to hand over to, so the rules are read at once on the caller's thread.
        update();
    }
}

// Prefers the plugin's own looper and falls back to the shared work loop. The result is null when
// neither exists, which the callers here test for.
sp<EventLoop> BSPLogManager::WorkLoop() const
{
    sp<EventLoop> loop = GetLooper();
    if (loop == nullptr && GetPluginContext() != nullptr) {
        loop = GetPluginContext()->GetSharedWorkLoop();
    }
    return loop;
}

// The order matters: CleanAll and WatchAllLogFolder both work on the rules, so those are read
// first. Cleaning comes before watching, so the changes it makes raise no records from watches
// that do not exist yet. The vendor handle has to be there before WatchAllLogFolder, since
// WatchVendorFolder passes it along.
void BSPLogManager::DelayInit()
{
    sp<ILogMgr> service = getVendorAidlService();
    if (callback == nullptr) {
        callback = new LogMgrCallback(this);
    }
    ReadRules();
    ALOGI("%s Trying do clean when plugin load...\n", __func__);
    CleanAll();
    if (service != nullptr) {
        int32_t handle = -1;
        // The handle is taken over only when the call succeeded and gave a positive number;
        // otherwise vendorWatchHandle keeps its former value. The callback is registered either
        // way.
        if (service->newInotify(&handle).isOk() && handle > 0) {
            vendorWatchHandle = handle;
            ALOGI("%s init Vendor New INotify Succeed, fd %d", __func__, handle);
        }
        service->registerCallback(callback);
    } else {
        ALOGE("%s Vantrix Vendor LogMgr Service is nullptr!!", __func__);
    }
    WatchAllLogFolder();
}

void BSPLogManager::ReadRules()
{
    PluginContext *ctx = GetPluginContext();
    if (ctx == nullptr) {
        return;
    }
    // Filled on the side and then assigned whole. When the file cannot be loaded or parsed,
    // GetConfigFromJson puts the current rules in here, so a broken file leaves the rules as they
    // were.
    std::vector<sp<BSPLogConfig>> next;
    GetConfigFromJson(ctx->GetConfigDir(kBspLogConfigName) + kBspLogConfigName, next);
    rules = next;
}

void BSPLogManager::GetConfigFromJson(const std::string &path, std::vector<sp<BSPLogConfig>> &out)
{
    ALOGD("%s BSPLogManager ReadConfig %s\n", __func__, path.c_str());
    std::string text;
    if (!RuleFile::Load(path, text)) {
        ALOGE("%s open config failed!!", __func__);
        out = rules;
        return;
    }
    // The vendor side gets the raw text and tells through `taken` whether it accepted it. Its
    // answer is only logged and does not change what is read here.
    sp<ILogMgr> service = getVendorAidlService();
    if (service != nullptr) {
        bool taken = false;
        bool ok = service->updateConfig(text, &taken).isOk() && taken;
        ALOGI("%s Updated Config for Vendor Aidl, result: %s", __func__, ok ? "success" : "failed");
    }
    Json::Value root;
    // Only an array of rules is a configuration; any other value would be read as nothing.
    if (!JsonUtil::ConvertStrToJson(text, root) || !root.isArray()) {
        ALOGE("%s parse config json error!!", __func__);
        out = rules;
        return;
    }
    // Reached only with a proper array. An empty array is valid and leaves no rules, unlike a
    // broken file.
    out.clear();
    ConvertConfigObjToVec(root, out);
}

// A refused rule costs only itself and its children; the others are still used. The log names the
// folder, while the list of reasons is left out.
void BSPLogManager::ConvertConfigObjToVec(const Json::Value &array,
                                          std::vector<sp<BSPLogConfig>> &out)
{
    BSPLogConfig::ReadRules(
        array, false, out,
        [](const Json::Value &, const std::string &name, const std::vector<std::string> &) {
            ALOGE(
                "%s Invalid Config found!!Please check the config json!! folderName: %s will be "
                "skip",
                "ConvertConfigObjToVec", name.c_str());
        });
}

// A rule named "wifi" gives the log root plus "/wifi", or the vendor root plus "/wifi" when it is
// in vendor. A rule without a name uses its configured path, and the vendor flag then has no
// influence.
std::string BSPLogManager::GetFullPath(const sp<BSPLogConfig> &rule) const
{
    if (rule->GetFolderName().empty()) {
        return RootPath(rule->GetFolderPath());
    }
    return (rule->GetIsInVendor() ? vendorLogRoot : logRoot) + "/" + rule->GetFolderName();
}

// The parent decides the place; the child's own vendor flag is not looked at.
std::string BSPLogManager::ChildPath(const sp<BSPLogConfig> &rule,
                                     const sp<BSPLogConfig> &child) const
{
    return GetFullPath(rule) + "/" + child->GetFolderName();
}

// Differs from ChildPath only for a vendor child of a named, ordinary rule: child "fw" of "wifi"
// is then sought at the vendor root plus "/wifi/fw" instead of under the log root. A parent given
// by path has no counterpart under the vendor root, so its children keep their ordinary path.
std::string BSPLogManager::VendorChildPath(const sp<BSPLogConfig> &rule,
                                           const sp<BSPLogConfig> &child) const
{
    if (!child->GetIsInVendor() || rule->GetFolderName().empty()) {
        return ChildPath(rule, child);
    }
    return vendorLogRoot + "/" + rule->GetFolderName() + "/" + child->GetFolderName();
}

// Takes a bare name or a full path. The first match in rule order wins and a rule is tried before
// its children, so a child name used under two rules finds the earlier one. `parent` is set only
// for a child; it is null for a top rule and for no match alike, and the returned rule tells those
// two apart.
sp<BSPLogConfig> BSPLogManager::GetConfigByFolderName(const std::string &nameOrPath,
                                                      sp<BSPLogConfig> &parent)
{
    parent = nullptr;
    for (const auto &rule : rules) {
        const std::string &name = rule->GetFolderName();
        if ((!name.empty() && (nameOrPath == name || nameOrPath == logRoot + "/" + name)) ||
            (!rule->GetFolderPath().empty() && nameOrPath == RootPath(rule->GetFolderPath())) ||
            nameOrPath == GetFullPath(rule)) {
            return rule;
        }
        for (const auto &child : rule->GetChildren()) {
            const std::string &childName = child->GetFolderName();
            // Besides the name and the spelling under the log root, the path the child is
            // really watched at (under a vendor parent or a parent given by path).
            if (nameOrPath == childName ||
                (!name.empty() && nameOrPath == logRoot + "/" + name + "/" + childName) ||
                nameOrPath == ChildPath(rule, child)) {
                parent = rule;
                return child;
            }
        }
    }
    ALOGE("%s ERR! config not found for %s", __func__, nameOrPath.c_str());
    return nullptr;
}

// The service is kept once found. Until then each call looks again, so one that appears later is
// still picked up; callers must expect null.
sp<BSPLogManager::ILogMgr> BSPLogManager::getVendorAidlService()
{
    if (vendorService != nullptr) {
        return vendorService;
    }
    const std::string instance = std::string(ILogMgr::descriptor) + "/default";
    if (IsLogMgrServiceDeclared(instance)) {
        vendorService = GetLogMgrService(instance);
    }
    return vendorService;
}

bool BSPLogManager::SdcardExists() const
{
    return FileUtil::FileExists(RootPath(kSdcardPath));
}

// The log root is made first, because ordinary named folders lie directly in it. An sdcard rule is
// skipped while the sdcard is missing, which also keeps WatchLogFolder from creating its folder
// too early; MonitorSdcardWatchTask catches up later.
void BSPLogManager::WatchAllLogFolder()
{
    LogFolderUtil::CreateFolder(logRoot, kBspFolderUid, kBspFolderGid, kBspRootMode);
    for (const auto &rule : rules) {
        if (Contains(GetFullPath(rule), kSdcardMark)) {
            if (!SdcardExists()) {
                ALOGI("%s WatchAllLogFolder: sdcard not Ready, skip and watch it later", __func__);
                continue;
            }
            sdcardReady = true;
        }
        WatchLogFolder(rule);
    }
    sp<EventLoop> loop = WorkLoop();
    if (loop == nullptr) {
        return;
    }
    sp<BSPLogManager> self(this);
    loop->AddTask([self]() { self->MonitorSdcardWatchTask(); }, kBspSdcardCheckSec, true);
    // An additional check with its own delay. The flag is also still false when no rule lies on
    // the sdcard, so the task may find nothing to do.
    if (!sdcardReady) {
        loop->AddTask([self]() { self->MonitorSdcardWatchTask(); }, kBspSdcardRetrySec, false);
    }
}

// The rule's folder is made first, since the children are created inside it, and is watched last,
// so that on a first call creating the children happens before the parent's watch exists.
void BSPLogManager::WatchLogFolder(const sp<BSPLogConfig> &rule)
{
    const std::string fullPath = GetFullPath(rule);
    LogFolderUtil::CreateFolder(fullPath, kBspFolderUid, kBspFolderGid, kBspFolderMode);
    for (const auto &child : rule->GetChildren()) {
        ALOGD("%s Start watch children", __func__);
        const std::string childPath = ChildPath(rule, child);
        // The folder is made at the child's ordinary path, while the watch is asked of the vendor
        // service at the path VendorChildPath gives.
        if (child->GetIsInVendor()) {
            LogFolderUtil::CreateFolder(childPath, kBspFolderUid, kBspFolderGid, kBspFolderMode);
            WatchVendorFolder(VendorChildPath(rule, child));
        } else if (child->GetFolderName().empty()) {
            LogFolderUtil::CreateFolder(childPath, kBspFolderUid, kBspFolderGid, kBspFolderMode);
            WatchOneFolder(childPath, true);
        } else {
            WatchChildFolder(fullPath, child->GetFolderName(), childPath);
        }
    }
    if (rule->GetIsInVendor()) {
        WatchVendorFolder(fullPath);
    } else {
        WatchOneFolder(fullPath, false);
    }
}

// These watches live in the vendor service under vendorWatchHandle and are not entered in
// watchedFolders, so HandleRecords does not deal with them. Both a successful call and a positive
// result are needed to count as added; a failure is only logged.
void BSPLogManager::WatchVendorFolder(const std::string &vendorPath)
{
    sp<ILogMgr> service = getVendorAidlService();
    if (service == nullptr) {
        ALOGE("%s Vendor Log Mgr Service Is Null!!", "WatchLogFolder");
        return;
    }
    int32_t result = 0;
    bool ok =
        service
            ->addWatch(vendorWatchHandle, vendorPath, static_cast<int32_t>(kBspWatchMask), &result)
            .isOk() &&
        result > 0;
    ALOGI("%s Added Vendor Folder To Watch %s", "WatchLogFolder", ok ? "Succeed!" : "Failed!!");
}

// The deletion is merely handed over here; AfterWatch runs it only if the path turned out not to
// be a folder.
void BSPLogManager::WatchOneFolder(const std::string &path, bool isChild)
{
    AfterWatch(path, isChild, AddFileWatch(path, kBspWatchMask), [&path] {
        uint64_t removed = 0;
        FileUtil::DeleteDirectoryOrFile(path, removed, true);
    });
}

// Works relative to the opened parent, so replacing the parent's path midway does not redirect the
// creation or the removal. Both descriptors close on return; the watch stays, because inotify ties
// it to the folder itself and not to the name it was added by.
void BSPLogManager::WatchChildFolder(const std::string &parentPath, const std::string &name,
                                     const std::string &childPath)
{
    // The rule's folder lies where the vendor writers may put a link in its place: it is
    // opened without following one, and the child is made, watched and removed through it,
    // so that such a link leads nowhere.
    UniqueFd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Also taken when a link stands in the parent's place, because of O_NOFOLLOW. Nothing has been
    // created or removed by then.
    if (!parent.ok()) {
        ALOGE("%s BSPLogFileListener failed to add watch entry : %s.\n", "AddFileWatch",
              childPath.c_str());
        return;
    }
    UniqueFd child = LogFolderUtil::CreateFolderAt(parent.get(), name, kBspFolderUid, kBspFolderGid,
                                                   kBspFolderMode);
    int result;
    if (child.ok()) {
        // The descriptor's name under /proc is what inotify opens, while childPath is the key kept
        // in watchedFolders.
        result =
            AddFileWatch(childPath, kBspWatchMask, "/proc/self/fd/" + std::to_string(child.get()));
    } else {
        // A file or a link in the folder's place counts as what is not a folder.
        result = errno == ELOOP ? ENOTDIR : errno;
        ALOGE("%s BSPLogFileListener failed to add watch entry : %s.\n", "AddFileWatch",
              childPath.c_str());
    }
    AfterWatch(childPath, true, result, [&parent, &name] {
        // Only a file or a link: what stands in the folder's place is never followed.
        (void)unlinkat(parent.get(), name.c_str(), 0);
    });
}

// Acts on the outcome of a watch: 0 is logged as success, and ENOTDIR may lead to removal. Other
// results, including the -1 of AddFileWatch without a descriptor, end here, so a missing
// permission or a full watch table never deletes anything.
void BSPLogManager::AfterWatch(const std::string &path, bool isChild, int result,
                               const std::function<void()> &remove)
{
    if (result == 0) {
        if (isChild) {
            ALOGI("%s BSPLogManager: child watch dir added:%s \n", "WatchLogFolder", path.c_str());
        } else {
            ALOGI("%s BSPLogManager: watch dir added:%s \n", "WatchLogFolder", path.c_str());
        }
        return;
    }
    if (result != ENOTDIR) {
        return;
    }
    // On a debuggable build the file is kept and only a warning is logged.
    if (isDebug) {
        ALOGE(
            "%s WARNING: File %s in master log folder will be delete and recreate as directory in "
            "user build!!!!!",
            "WatchLogFolder", path.c_str());
        return;
    }
    ALOGE("%s BSPLogManager: path %s is not a directory! we can only monitor directory, delete it.",
          "WatchLogFolder", path.c_str());
    // A file or a link in the folder's place goes (a link as a link), so that the writer
    // can make the folder again.
    remove();
}

// Returns 0 on success, -1 without an inotify descriptor, else the errno of the failed call, which
// AfterWatch relies on to recognise ENOTDIR. `path` is the name that is logged and remembered; a
// given `target` is what is actually opened.
int BSPLogManager::AddFileWatch(const std::string &path, uint32_t mask, const std::string &target)
{
    if (inotifyFd.get() < 0) {
        ALOGE("%s inotify is not inited, Can not Add File to Watch now.\n", __func__);
        return -1;
    }
    // A link in a folder's place is never watched through: its target is not a log folder.
    // A descriptor's name is followed to the folder it holds open.
    int wd = target.empty()
                 ? inotify_add_watch(inotifyFd.get(), path.c_str(), mask | IN_DONT_FOLLOW)
                 : inotify_add_watch(inotifyFd.get(), target.c_str(), mask);
    if (wd < 0) {
        // Saved before logging, which could overwrite it.
        int err = errno;
        ALOGE("%s BSPLogFileListener failed to add watch entry : %s.\n", __func__, path.c_str());
        return err;
    }
    ALOGI("%s BSPLogFileListener Added File To Watch: %s, inotifyFd_ %d \n", __func__, path.c_str(),
          inotifyFd.get());
    // Keyed by path, so watching a folder again replaces its number instead of adding a second
    // entry. HandleRecords searches this map the other way round, from number to path.
    watchedFolders[path] = wd;
    return 0;
}

// Opens the descriptor on the first call and returns the same one later; a second inotify instance
// would lose the watches held by the first.
int BSPLogManager::GetPollFd()
{
    if (inotifyFd.get() > 0) {
        return inotifyFd.get();
    }
    // Non-blocking: the loop reads only when records are ready, and a read must never hold it.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        ALOGE("%s BSPLogFileListener failed to init inotify: %s.\n", __func__, strerror(errno));
        return -1;
    }
    inotifyFd.reset(fd);
    ALOGI("%s BSPLogFileListener GetPollFd %d \n", __func__, fd);
    return fd;
}

int BSPLogManager::GetPollEventType()
{
    return Looper::EVENT_INPUT;
}

// Drains the queue, lets HandleRecords mark the affected folders and then arranges a single
// cleaning run. It returns 1 on each path, which by the Looper convention keeps the descriptor
// registered.
int BSPLogManager::OnFileEvent(int fd, int /*events*/)
{
    if (inotifyFd.get() < 0) {
        ALOGE("%s BSPLogFileListener Invalid inotify fd:%d", __func__, fd);
        return 1;
    }
    // Every record queued now is read before any pass runs, so that a burst of new entries
    // marks its folder once and makes one pass, not one per entry.
    std::set<std::string> noted;  // folders whose records were logged in this wake
    // The limit on reads keeps a steady stream of records from holding the loop; what is not read
    // stays queued in the kernel.
    for (size_t reads = 0; reads < kBspMaxInotifyReads; reads++) {
        // Aligned for the record type it holds. The kernel hands out whole records and fails the
        // read when the next one does not fit, so the size must leave room for a header and the
        // longest file name.
        alignas(struct inotify_event) char buffer[kBspInotifyReadSize];
        ssize_t got = read(inotifyFd.get(), buffer, sizeof(buffer));
        if (got < 0) {
            break;  // none left (the descriptor does not block), or none at all
        }
        const size_t size = static_cast<size_t>(got);
        if (size < sizeof(struct inotify_event)) {
            ALOGE("%s BSPLogFileListener failed to read event", __func__);
            break;
        }
        HandleRecords(buffer, size, noted);
    }
    // With passesPosted set, a run is already queued and will take the new folders along: three
    // wakes before it starts still give one run.
    if (!dirtyFolders.empty() && !passesPosted) {
        sp<EventLoop> loop = WorkLoop();
        if (loop == nullptr) {
            RunDirtyPasses();
        } else {
            // After this callback: records that come while the passes run mark their
            // folders again, and the next wake posts one more run.
            passesPosted = true;
            sp<BSPLogManager> self(this);
            loop->AddTask([self]() { self->RunDirtyPasses(); }, 0, false);
        }
    }
    return 1;
}

// Walks records of varying length: a 16-byte header followed by header.len bytes of name. With a
// length of 16 the next record starts 32 bytes further on.
void BSPLogManager::HandleRecords(const char *buffer, size_t size, std::set<std::string> &noted)
{
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= size) {
        // Copied out, so reading the fields does not depend on the alignment of this offset.
        struct inotify_event header {};
        memcpy(&header, buffer + offset, sizeof(header));
        const char *nameStart = buffer + offset + sizeof(header);
        // A record whose name would reach past the bytes read ends the walk before the name is
        // touched.
        if (offset + sizeof(header) + header.len > size) {
            break;
        }
        offset += sizeof(header) + header.len;
        // Handled before the search by number, because an overflow record carries -1 as its watch
        // and would match no folder.
        if ((header.mask & IN_Q_OVERFLOW) != 0) {
            // Records were lost: any watched folder may have new entries.
            ALOGW("%s inotify queue overflowed, every watched folder is checked", "OnFileEvent");
            for (const auto &watched : watchedFolders) {
                dirtyFolders.insert(watched.first);
            }
            continue;
        }
        std::string watchedPath;
        for (const auto &[path, wd] : watchedFolders) {
            if (wd == header.wd) {
                watchedPath = path;
                break;
            }
        }
        // Without a name the record concerns the watched folder itself. Forgetting the path also
        // drops a pending pass for it, and lets MonitorSdcardWatchTask watch an sdcard folder
        // anew. The record the kernel sends after a watch is removed also has no name; its number
        // is unknown by then and it is passed over.
        if (header.len == 0) {
            ALOGD(
                "%s Remove watch because event len is zero, user may removed watched folder, "
                "wd: %d",
                "OnFileEvent", header.wd);
            if (!watchedPath.empty()) {
                inotify_rm_watch(inotifyFd.get(), header.wd);
                watchedFolders.erase(watchedPath);
                dirtyFolders.erase(watchedPath);
            }
            continue;
        }
        if (watchedPath.empty()) {
            continue;  // a folder no longer watched
        }
        // The kernel pads names with zero bytes, so header.len can be larger than the name;
        // strnlen stops at the first zero and never leaves the record.
        std::string name(nameStart, strnlen(nameStart, header.len));
        if (noted.insert(watchedPath).second) {
            ALOGD("%s handle file event in %s \n", "OnFileEvent", watchedPath.c_str());
        }
        // Archives are made by the cleaning itself.
        if (isLoaded && name.find(kBspZipMark) == std::string::npos) {
            dirtyFolders.insert(watchedPath);
        }
    }
}

// The flag is cleared and the set emptied before the first pass. A folder marked again during the
// passes therefore lands in the fresh set, and a new run can be posted for it.
void BSPLogManager::RunDirtyPasses()
{
    passesPosted = false;
    std::set<std::string> folders;
    folders.swap(dirtyFolders);
    for (const auto &path : folders) {
        CheckAndClean(path);
    }
}

// Catches up on sdcard rules that could not be watched at start. Folders already in watchedFolders
// are skipped, so running it again costs little more than a lookup per rule.
void BSPLogManager::MonitorSdcardWatchTask()
{
    if (SdcardExists()) {
        sdcardReady = true;
    } else if (!sdcardReady) {
        ALOGE("%s MonitorSdcardWatchTask: sdcard is still not ready, skip watch task!", __func__);
        return;
    }
    for (const auto &rule : rules) {
        // Named rules lie under the log or vendor root, so only rules given by path can be on the
        // sdcard.
        if (!rule->GetFolderName().empty() || !Contains(rule->GetFolderPath(), kSdcardMark)) {
            continue;
        }
        const std::string path = GetFullPath(rule);
        if (watchedFolders.count(path) != 0) {
            continue;
        }
        // Entries that gathered before the watch existed raise no records, so the folder gets one
        // pass first.
        CheckAndClean(path);
        WatchLogFolder(rule);
    }
}

}  // namespace Vantrix
}  // namespace android
