// Start-up of the platform: command line, directories, single-instance guard, the choice
// of the plugin configuration and the ready notice.
#include "platform/plugin_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/plat_ctx_gbl.h"
#include "os/log.h"
#include "os/root_path.h"
#include "utils/dev_info.h"
#include "utils/file_util.h"
#include "utils/folder_walker.h"
#include "utils/rule_file.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Owners of the folders the platform creates: the cloud folders belong to root with the
// system group, the work directory to the system user, so the companion app can read both.
constexpr uid_t kRootUid = 0;
constexpr uid_t kSystemUid = 1000;
constexpr gid_t kSystemGid = 1000;
constexpr uint32_t kSharedDirMode = 0775;
constexpr mode_t kPidFileMode = 0644;
// A pid is at most ten digits; more of the file is only read to log its first line.
constexpr size_t kMaxPidFileRead = 64;

bool IsDecimalPid(const std::string &text)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return std::stoll(text) > 0;
}

// Only a regular file is a configuration file: a folder of the same name has a size too. A
// cloud copy counts only as the reader would read it (RuleFile): one that is refused is
// missing.
bool ReadableNonEmpty(const std::string &path)
{
    struct stat st {};
    return RuleFile::Usable(path, st);
}

}  // namespace

PluginPlatform &PluginPlatform::GetInstance()
{
    static Mutex *creation = new Mutex();
    static PluginPlatform *instance = nullptr;
    MutexLock lock(*creation);
    if (instance == nullptr) {
        instance = new PluginPlatform();
    }
    return *instance;
}

PluginPlatform::PluginPlatform()
    : configDir(RootPath(kDefaultConfigDir)),
      cloudCfgDir(RootPath(kDefaultCloudCfgDir)),
      workDir(RootPath(kDefaultWorkDir)),
      configName(kPluginConfigName)
{
}

PluginPlatform::~PluginPlatform()
{
    if (dispatcher != nullptr) {
        dispatcher->OnUnload();
    }
    if (sharedLoop != nullptr) {
        sharedLoop->StopLoop();
    }
}

std::string PluginPlatform::NormalizeDir(const std::string &value)
{
    return "/" + StringUtil::TrimStr(value, '/') + "/";
}

int PluginPlatform::ParseArgs(int argc, const char *const argv[])
{
    ALOGD("%s agc=%d", __func__, argc);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i] != nullptr ? argv[i] : "";
        std::string value = argv[i + 1] != nullptr ? argv[i + 1] : "";
        if (option == "-configDir") {
            configDir = NormalizeDir(value);
        } else if (option == "-workDir") {
            workDir = NormalizeDir(value);
        } else if (option == "-cloudCfgDir") {
            cloudCfgDir = NormalizeDir(value);
        } else if (option == "-configName") {
            configName = StringUtil::TrimStr(value, ' ');
        } else if (option == "-devList") {
            devList = value;
        } else if (option == "-region") {
            region = value;
        } else {
            ALOGE("%s unsupport args %d %s", __func__, i, option.c_str());
            return -1;
        }
    }
    ALOGI("%s ParseArgs success %d", __func__, argc);
    return 0;
}

bool PluginPlatform::StartPlatform()
{
    ForceCreateDirs();
    if (IsExist()) {
        return false;
    }
    StartDispatchQueue();
    PlatCtxGbl::NewInstance(this);
    DevInfo::GetSerinalNo();

    std::string path = GetPluginConfigPath();
    Config config(path);
    if (!config.Parse() && path.find(kDefaultCloudCfgDir) != std::string::npos) {
        std::string systemDir = RootPath(kDefaultConfigDir);
        std::string name = kPluginConfigName;
        int versionType = DevInfo::GetOrbaVersionType(this);
        if (versionType != 0 && versionType != 1 &&
            FileUtil::FileExists(systemDir + kPluginConfigGlobalName)) {
            name = kPluginConfigGlobalName;
        }
        config = Config(systemDir + name);
        if (!config.Parse()) {
            ALOGE("%s Fail to parse plugin config", __func__);
        }
    }
    LoadPlugins(config);
    isReady.store(true);
    NotifyPlatformReady();
    return true;
}

void PluginPlatform::ForceCreateDirs()
{
    // The work folder first: the cloud folders usually lie in it.
    FileUtil::CreateDirectoryWithOwner(workDir, kSystemUid, kSystemGid);
    FileUtil::ChangeMode(workDir, kSharedDirMode);
    const std::string folder0 = cloudCfgDir + kCloudFolder0 + "/";
    const std::string folder1 = cloudCfgDir + kCloudFolder1 + "/";
    if (CloudBaseInWorkDir()) {
        // Below the work folder, which the system user owns and may put links in: the cloud
        // folders are made and given their owner and mode through the work folder's
        // descriptor, never through a link.
        const FolderWalker base = FolderWalker::Open(workDir).MakeBeneath(
            cloudCfgDir.substr(workDir.size()), kSharedDirMode);
        for (const char *name : {kCloudFolder0, kCloudFolder1}) {
            const FolderWalker cloud = base.ChildOrMake(name, kSharedDirMode);
            if (!cloud.ok()) {
                ALOGE("%s %s is not a folder of its own: %s", __func__,
                      (cloudCfgDir + name).c_str(), strerror(errno));
                continue;
            }
            // The owner change is best effort, as for any folder the platform makes.
            int ignored = fchown(cloud.fd(), kRootUid, kSystemGid);
            (void)ignored;
            fchmod(cloud.fd(), kSharedDirMode);
        }
        if (base.ok()) {
            fchmod(base.fd(), kSharedDirMode);
        }
    } else {
        for (const auto &folder : {folder0, folder1}) {
            FileUtil::CreateDirectoryWithOwner(folder, kRootUid, kSystemGid);
            FileUtil::ChangeMode(folder, kSharedDirMode);
        }
        FileUtil::ChangeMode(cloudCfgDir, kSharedDirMode);
    }
    std::string folder = SelectCloudConfigDir();
    ALOGD("%s cloudupdateconfg %s, cloudcfg=%s,workdir =%s configDir=%s,", __func__, folder.c_str(),
          cloudCfgDir.c_str(), workDir.c_str(), configDir.c_str());
}

bool PluginPlatform::CloudBaseInWorkDir() const
{
    return cloudCfgDir.size() > workDir.size() &&
           cloudCfgDir.compare(0, workDir.size(), workDir) == 0;
}

std::string PluginPlatform::SelectCloudConfigDir()
{
    // What user 1000 may write is read only from the work folder's descriptor (or the cloud
    // base's, when it lies elsewhere), never through a link.
    RuleFile::SetCloudBase(CloudBaseInWorkDir() ? workDir : cloudCfgDir, cloudCfgDir);
    const std::string folder0 = cloudCfgDir + kCloudFolder0 + "/";
    const std::string folder1 = cloudCfgDir + kCloudFolder1 + "/";
    std::string chosen = GetSysProperity(kCloudCfgProperty, "");
    std::string folder;
    if (chosen == "1") {
        folder = folder1;
    } else if (chosen == "0") {
        folder = folder0;
    } else {
        // The newer folder wins; "update0" when both are equally new. A folder that is a
        // link counts as one that cannot be examined.
        folder = RuleFile::ModifiedSecond(folder0) >= RuleFile::ModifiedSecond(folder1) ? folder0
                                                                                        : folder1;
    }
    MutexLock lock(dirMutex);
    cloudConfigDir = folder;
    configDirAnswers.clear();
    return folder;
}

bool PluginPlatform::IsExist()
{
    const std::string pidFile = workDir + kPidFileName;
    // The work directory belongs to the system user: a link planted in place of the pid file
    // must not make this root process read or truncate what it names, nor may a second name
    // of another file, a pipe or a file of another user. None of them is a pid file of ours,
    // so each is replaced; the open itself neither follows a link nor waits on a pipe.
    constexpr int kPidFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    pidFd.reset(open(pidFile.c_str(), kPidFlags, kPidFileMode));
    struct stat st {};
    const bool link = !pidFd.ok() && errno == ELOOP;
    const bool foreign = pidFd.ok() && (fstat(pidFd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
                                        st.st_nlink != 1 || st.st_uid != geteuid());
    if (link || foreign) {
        pidFd.reset();
        if (unlink(pidFile.c_str()) == 0) {
            if (link) {
                ALOGW("%s %s was a link, replaced", __func__, pidFile.c_str());
            } else {
                ALOGW("%s %s was not a pid file of ours, replaced", __func__, pidFile.c_str());
            }
            pidFd.reset(open(pidFile.c_str(), kPidFlags | O_EXCL, kPidFileMode));
        }
    }
    if (!pidFd.ok() || fstat(pidFd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ALOGE("%s platform create file failed", __func__);
        pidFd.reset();
        return true;
    }
    if (flock(pidFd.get(), LOCK_EX | LOCK_NB) != 0) {
        ALOGE("%s platform already exist", __func__);
        pidFd.reset();
        return true;
    }
    std::string content(kMaxPidFileRead, '\0');
    ssize_t got = pread(pidFd.get(), content.data(), content.size(), 0);
    content.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (!content.empty()) {
        std::string lastPid = content.substr(0, content.find('\n'));
        ALOGI("%s last vantrix pid %s", __func__, lastPid.c_str());
        lastPid = StringUtil::TrimStr(lastPid, ' ');
        // Only a decimal pid of another process names an instance; anything else in the
        // file (garbage, "self", our own pid after a reuse) is a stale file.
        if (IsDecimalPid(lastPid) && std::stoll(lastPid) != static_cast<long long>(getpid())) {
            std::string procFile = "/proc/" + lastPid + "/cmdline";
            std::ifstream proc(procFile);
            if (proc.is_open()) {
                std::string cmdline;
                std::getline(proc, cmdline);
                cmdline = StringUtil::TrimStr(cmdline, ' ');
                if (cmdline.find("vantrix") != std::string::npos) {
                    ALOGE("%s platform already exist", __func__);
                    pidFd.reset();
                    return true;
                }
            } else {
                ALOGW("%s can't open file %s", __func__, procFile.c_str());
            }
        }
    }
    const std::string pid = std::to_string(getpid());
    if (ftruncate(pidFd.get(), 0) != 0 ||
        pwrite(pidFd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ALOGE("%s platform create file failed", __func__);
        pidFd.reset();
        return true;
    }
    return false;
}

void PluginPlatform::StartDispatchQueue()
{
    if (dispatcher == nullptr) {
        dispatcher = new EventDispatcher(EVENT_MANAGE_UNORDERED);
        dispatcher->SetName(kDispatchLoopName);
        dispatcher->SetPluginContext(this);
        dispatcher->SetLooper(GetLooperByName(kDispatchLoopName));
        dispatcher->OnLoad();
    }
    if (sharedLoop == nullptr) {
        sharedLoop = new EventLoop(kSharedLoopName);
        sharedLoop->StartLoop();
    }
}

std::string PluginPlatform::GetPluginConfigPath()
{
    const std::string cloudDir = GetCloudConfigDir();
    const std::string systemFile = configDir + configName;
    std::string globalFile = configDir + kPluginConfigGlobalName;
    const std::string cloudFile = cloudDir + configName;
    if (ReadableNonEmpty(cloudDir + kPluginConfigGlobalName)) {
        globalFile = cloudDir + kPluginConfigGlobalName;
    }
    if (region.empty()) {
        region = GetSysProperity(kRegionProperty, "");
    }
    bool globalExists = RuleFile::Exists(globalFile);
    if (region != "CN" && region != "cn" && globalExists) {
        return globalFile;
    }
    if (ReadableNonEmpty(cloudFile)) {
        return cloudFile;
    }
    ALOGI("%s region:%s,support:%s", __func__, region.c_str(), devList.c_str());
    int versionType = DevInfo::GetOrbaVersionType(this);
    if (versionType == 0 || versionType == 1 || !globalExists || CheckCompatible()) {
        return systemFile;
    }
    return globalFile;
}

bool PluginPlatform::CheckCompatible()
{
    const std::string path = configDir + kCompatibleFileName;
    if (!FileUtil::FileExists(path)) {
        ALOGI("%s file not exist", __func__);
        return false;
    }
    std::string content;
    if (!FileUtil::LoadStringFromFile(path, content)) {
        ALOGI("%s upload file content failed", __func__);
        return false;
    }
    std::string device = GetSysProperity(kDeviceProperty, "");
    if (device.empty()) {
        ALOGI("%s get product prop is null", __func__);
        return false;
    }
    for (const auto &piece : StringUtil::SplitStr(content, ' ')) {
        if (StringUtil::TrimStr(piece, '\n') == device) {
            ALOGI("%s will load all plugin", __func__);
            return true;
        }
    }
    ALOGI("%s not find product %s:%s", __func__, content.c_str(), device.c_str());
    return false;
}

void PluginPlatform::NotifyPlatformReady()
{
    sp<Event> event(new Event("platform"));
    event->type = EVENT_TYPE_MESSAGE;
    event->eventId = EVENT_ID_PLATFORM_READY;
    PostUnorderedEvent(nullptr, event);
}

}  // namespace Vantrix
}  // namespace android
