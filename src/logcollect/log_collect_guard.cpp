/*
 * Decides which files and commands log rules may use, opens the files beneath the configured log
 * roots, and deletes collected ones. Load reads the lists of roots and commands that the checks
 * consult. Walk goes from a root down to a folder one name at a time, and OpenEntry then examines
 * a file in it and records the held folder, the name, the device and the inode in a SourceFile.
 * SourceFile::Open and Delete look the name up again in that held folder and act only if it still
 * means the same file. Refusals carry their reason in `why`.
 */
#include "logcollect/log_collect_guard.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/log.h"
#include "os/root_path.h"
#include "storage/event_storage_manager.h"
#include "utils/aes_util.h"

namespace android {
namespace Vantrix {
namespace {

// O_NOFOLLOW guards only the last name of a path, so Walk opens one name per call; a longer path
// could pass a link in the middle.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A FIFO or a device planted in a root must not block the open.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// /proc and /sys hold the kernel's state, never logs to remove.
bool IsKernelFs(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) {
        return true;  // unknown: treated as the stricter case
    }
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

// Plain text joining: "/data/log" with a and b gives "/data/log/a/b", and without names the base
// comes back unchanged.
std::string Joined(const std::string &base, const std::vector<std::string> &names)
{
    std::string path = base;
    for (const auto &name : names) {
        path += "/" + name;
    }
    return path;
}

// Why the name of `folder` could not be opened: a link, a thing gone, or something else.
LogCollectGuard::Verdict WhyNot(int folder, const std::string &name, int error, std::string &why)
{
    // The caller's errno comes in as `error` because this call may overwrite it. The link test
    // goes first, so a link that leads nowhere is refused instead of being reported as missing.
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        why = "a link is on the way (" + name + ")";
        return LogCollectGuard::Verdict::REFUSED;
    }
    if (error == ENOENT) {
        // `why` stays untouched here: a missing file is not a refusal and has no reason to log.
        return LogCollectGuard::Verdict::MISSING;
    }
    why = name + " cannot be opened: " + strerror(error);
    return LogCollectGuard::Verdict::REFUSED;
}

// The folder that holds `path` ("/a/b/" and "/a/b" give "/a"), or empty for a path without one.
std::string ParentOf(std::string path)
{
    // Stops at one character, so "/" survives and ends as an empty result below, as does "/a",
    // whose only slash is at position 0.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

// The cloud configuration folder and the key file bring in their parent folders, so whatever lies
// beside them is covered too. An empty entry from ParentOf does no harm: its stat fails in OwnNow
// and it is left out.
std::vector<std::string> LogCollectGuard::OwnFolders(PluginContext &ctx)
{
    return {ctx.GetWorkDir(), ctx.GetSystemConfigDir(), ParentOf(ctx.GetCloudConfigDir()),
            ParentOf(RootPath(AesUtil::kIdKeyFile))};
}

std::vector<std::string> LogCollectGuard::OwnFiles(PluginContext &ctx)
{
    // The database name is appended without a separator, so one of the two parts must bring the
    // slash. These files are compared by device and inode, so a hard link to one of them inside a
    // log root is recognised as well.
    return {RootPath(AesUtil::kIdKeyFile), ctx.GetWorkDir() + kEventDbFileName};
}

// Opens the name anew in the held folder and compares device and inode with those recorded by
// OpenEntry. If the name now belongs to another file, for instance after a log rotation, the
// caller gets an invalid descriptor and not the new file's content.
UniqueFd LogCollectGuard::SourceFile::Open() const
{
    if (folder == nullptr || !folder->ok()) {
        return UniqueFd();
    }
    UniqueFd fd(openat(folder->get(), name.c_str(), kFileFlags));
    struct stat st {};
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev ||
        st.st_ino != ino) {
        return UniqueFd();
    }
    // Reads of a regular file never block; the flag only served the open.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

LogCollectGuard::LogCollectGuard(const std::string &systemConfigDir,
                                 std::vector<std::string> ownFolders,
                                 std::vector<std::string> ownFiles)
    : mSystemConfigDir(systemConfigDir),
      mOwnFolders(std::move(ownFolders)),
      mOwnFiles(std::move(ownFiles))
{
}

LogCollectGuard::~LogCollectGuard() = default;

// A list that cannot be read is logged and does not stop the other from loading.
void LogCollectGuard::Load()
{
    auto report = [](const std::string &file, const std::vector<ListFile::Problem> &problems) {
        for (const auto &problem : problems) {
            ALOGW("%s %s:%zu: %s", "Load", file.c_str(), problem.line, problem.message.c_str());
        }
    };
    std::vector<ListFile::Problem> problems;
    const std::string roots = mSystemConfigDir + LogRootList::kFileName;
    if (!mRoots.Load(roots, &problems)) {
        ALOGW("%s no log roots (%s cannot be read): Path and DynamicPath rules collect nothing",
              __func__, roots.c_str());
    }
    report(roots, problems);
    // Emptied between the two files, so that a problem of the root list is not reported again
    // under the name of the command list.
    problems.clear();
    const std::string commands = mSystemConfigDir + CmdAllowList::kFileName;
    if (!mCommands.Load(commands, &problems)) {
        ALOGI("%s no command allow-list (%s cannot be read): commands of cloud rules do not run",
              __func__, commands.c_str());
    }
    report(commands, problems);
}

bool LogCollectGuard::AdmitsCommand(const std::string &command) const
{
    return mCommands.Admits(command);
}

// True when the message is new and there is still room to remember it. The set never shrinks here,
// so kMaxRemembered bounds both the memory used and the number of messages let through.
bool LogCollectGuard::FirstTime(const std::string &message)
{
    MutexLock lock(mLock);
    if (mSeen.count(message) != 0) {
        return false;
    }
    if (mSeen.size() >= kMaxRemembered) {
        return false;
    }
    mSeen.insert(message);
    // Reached with this size once only, by the message that fills the set; later calls return
    // above. That last message still gets true.
    if (mSeen.size() == kMaxRemembered) {
        ALOGW("%s %zu refused rules logged: further refusals are not logged", __func__,
              kMaxRemembered);
    }
    return true;
}

LogCollectGuard::Own LogCollectGuard::OwnNow() const
{
    // Looked at anew for every rule: the database and the key may be made after start.
    Own own;
    struct stat st {};
    for (const auto &folder : mOwnFolders) {
        // stat follows links, so the folder really meant is recorded, and it is recognised by
        // device and inode whatever path leads to it. Entries that cannot be examined are left
        // out.
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            own.folders.insert({st.st_dev, st.st_ino});
        }
    }
    for (const auto &file : mOwnFiles) {
        if (stat(file.c_str(), &st) == 0) {
            own.files.insert({st.st_dev, st.st_ino});
        }
    }
    return own;
}

// Judges the text of the path against the list of roots and opens nothing, so OK does not mean
// that the file exists. `deletable` is set only on OK.
LogCollectGuard::Verdict LogCollectGuard::CheckVendorPath(const std::string &path, bool &deletable,
                                                          std::string &why) const
{
    std::vector<std::string> names;
    const LogRootList::Root *root = mRoots.Find(path, names, why);
    if (root == nullptr) {
        return Verdict::REFUSED;
    }
    deletable = !root->readOnly;
    return Verdict::OK;
}

// Finds the root of `path` and opens the folders below it one after another. With `leaf` the last
// name is split off as the file: for root /data/log and path /data/log/a/b.txt, `leaf` becomes
// b.txt and the folder opened is a. Without `leaf` the whole path names a folder, which may be the
// root itself. `folder` and `base` are set only on OK.
LogCollectGuard::Verdict LogCollectGuard::Walk(const std::string &path, const Own &own,
                                               std::string *leaf, const LogRootList::Root *&found,
                                               std::shared_ptr<const UniqueFd> &folder,
                                               std::string &base, std::string &why) const
{
    std::vector<std::string> names;
    found = mRoots.Find(path, names, why);
    if (found == nullptr) {
        return Verdict::REFUSED;
    }
    const LogRootList::Root &root = *found;
    if (leaf != nullptr) {
        if (names.empty()) {
            why = "it names the log root " + root.path + ", not a file in it";
            return Verdict::REFUSED;
        }
        *leaf = names.back();
        names.pop_back();
    }
    // The root's own path is the maker's and may pass links (a storage folder often is one);
    // from the root down nothing is followed.
    UniqueFd dir(open(RootPath(root.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        if (errno == ENOENT) {
            return Verdict::MISSING;
        }
        why = "the log root " + root.path + " cannot be opened: " + strerror(errno);
        return Verdict::REFUSED;
    }
    // The root must not lie in a folder of the daemon's own: look at it and every folder
    // above it, as they are now.
    {
        struct stat st {};
        if (fstat(dir.get(), &st) != 0) {
            why = "the log root " + root.path + " cannot be read";
            return Verdict::REFUSED;
        }
        // `up` owns the descriptor whose number `at` borrows, so it must outlive the loop body.
        // The move below closes the level before it only after its parent is open.
        UniqueFd up;
        int at = dir.get();
        for (int depth = 0; depth < kMaxRootDepth; ++depth) {
            // Tested before climbing, so the root itself is compared first and then each folder
            // above it.
            if (own.folders.count({st.st_dev, st.st_ino}) != 0) {
                why = "the log root " + root.path + " lies in a folder of the daemon's own";
                return Verdict::REFUSED;
            }
            UniqueFd parent(openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat above {};
            // In the topmost folder ".." is the folder itself, so equal device and inode end the
            // climb.
            if (!parent.ok() || fstat(parent.get(), &above) != 0 ||
                (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
                break;  // the top of the tree
            }
            up = std::move(parent);
            at = up.get();
            st = above;
        }
    }
    for (const std::string &name : names) {
        UniqueFd next(openat(dir.get(), name.c_str(), kFolderFlags));
        if (!next.ok()) {
            return WhyNot(dir.get(), name, errno, why);
        }
        struct stat st {};
        // Asked of the opened descriptor and not of the name, so the folder examined is the one
        // the walk goes on from, even if the name is replaced meanwhile.
        if (fstat(next.get(), &st) != 0 || own.folders.count({st.st_dev, st.st_ino}) != 0) {
            why = "it lies in a folder of the daemon's own (" + name + ")";
            return Verdict::REFUSED;
        }
        dir = std::move(next);
    }
    // Shared because OpenNewest hands the same folder to several SourceFiles; the descriptor
    // closes when the last of them is gone.
    folder = std::make_shared<const UniqueFd>(std::move(dir));
    base = Joined(RootPath(root.path), names);
    return Verdict::OK;
}

// Opens the file only to examine it; the descriptor closes on return, and SourceFile::Open makes
// the one for reading. `out` is written only after every check has passed, so a refusal leaves it
// as it was.
LogCollectGuard::Verdict LogCollectGuard::OpenEntry(const std::shared_ptr<const UniqueFd> &folder,
                                                    const std::string &name,
                                                    const std::string &path, bool rootDeletable,
                                                    const Own &own, SourceFile &out,
                                                    std::string &why) const
{
    UniqueFd fd(openat(folder->get(), name.c_str(), kFileFlags));
    if (!fd.ok()) {
        return WhyNot(folder->get(), name, errno, why);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        return Verdict::REFUSED;
    }
    if (own.files.count({st.st_dev, st.st_ino}) != 0) {
        why = "it is a file of the daemon's own";
        return Verdict::REFUSED;
    }
    const bool kernel = IsKernelFs(fd.get());
    // Mode 0400 has none of the bits of 0044 and is refused, while 0444 passes.
    if (kernel && (st.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        // Kernel memory, other processes' environments and memory: root's alone.
        why = "only root may read this kernel file";
        return Verdict::REFUSED;
    }
    out.path = path;
    out.folder = folder;
    out.name = name;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    // The size at this moment: a log may grow before it is read, and many files of /proc report 0.
    out.size = static_cast<uint64_t>(st.st_size);
    // The folder is asked too, because removing a name changes the folder, and a file mounted over
    // a name can belong to another file system than the folder around it.
    out.deletable = rootDeletable && !kernel && !IsKernelFs(folder->get());
    return Verdict::OK;
}

LogCollectGuard::Verdict LogCollectGuard::OpenFile(const std::string &path, SourceFile &out,
                                                   std::string &why) const
{
    const Own own = OwnNow();
    const LogRootList::Root *root = nullptr;
    std::shared_ptr<const UniqueFd> folder;
    std::string base;
    std::string leaf;
    Verdict verdict = Walk(path, own, &leaf, root, folder, base, why);
    if (verdict != Verdict::OK) {
        return verdict;
    }
    return OpenEntry(folder, leaf, base + "/" + leaf, !root->readOnly, own, out, why);
}

// Collects the matching regular files first, sorts them, then opens them from the newest on. A
// negative `count` means no limit and 0 gives none. OK with an empty `out` means the folder was
// read but no file in it was admitted.
LogCollectGuard::Verdict LogCollectGuard::OpenNewest(const std::string &path,
                                                     const NamePattern &pattern, int32_t count,
                                                     std::vector<SourceFile> &out,
                                                     std::string &why) const
{
    out.clear();
    const Own own = OwnNow();
    const LogRootList::Root *root = nullptr;
    std::shared_ptr<const UniqueFd> folder;
    std::string base;
    Verdict verdict = Walk(path, own, nullptr, root, folder, base, why);
    if (verdict != Verdict::OK) {
        return verdict;
    }

    struct Candidate {
        std::string name;
        int64_t sec;
        int64_t nsec;
    };
    std::vector<Candidate> candidates;
    // The listing gets a descriptor of its own: the stream moves its offset.
    UniqueFd again(openat(folder->get(), ".", kFolderFlags));
    // `again` keeps the descriptor until the stream exists, so a failed fdopendir still gets it
    // closed. After success it must let go, or the descriptor would be closed twice.
    UniqueDir listing(again.ok() ? fdopendir(again.get()) : nullptr);
    if (!listing) {
        why = "the folder cannot be listed: " + std::string(strerror(errno));
        return Verdict::REFUSED;
    }
    again.release();  // the stream owns it now
    struct dirent *entry;
    while ((entry = readdir(listing.get())) != nullptr) {
        // Copied, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name[0] == '.' || !pattern.Matches(name)) {
            continue;
        }
        struct stat st {};
        if (fstatat(folder->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;  // gone meanwhile, a link or no file
        }
        candidates.push_back({name, static_cast<int64_t>(st.st_mtim.tv_sec),
                              static_cast<int64_t>(st.st_mtim.tv_nsec)});
    }
    listing.reset();
    // Newest first, with equal times settled by the name in descending order: of a.log and b.log
    // with the same stamp, b.log comes first.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.sec != b.sec) {
            return a.sec > b.sec;
        }
        if (a.nsec != b.nsec) {
            return a.nsec > b.nsec;
        }
        return a.name > b.name;
    });
    for (const Candidate &candidate : candidates) {
        // Counts admitted files, not candidates: with a count of 2 and the newest file refused,
        // the second and third newest are returned.
        if (count >= 0 && out.size() >= static_cast<size_t>(count)) {
            break;
        }
        SourceFile file;
        // The reason for passing over a single file is dropped; one refused entry does not fail
        // the rule.
        std::string skipped;
        if (OpenEntry(folder, candidate.name, base + "/" + candidate.name, !root->readOnly, own,
                      file, skipped) == Verdict::OK) {
            out.push_back(std::move(file));
        }
    }
    return Verdict::OK;
}

// Removes the name only while it still means the collected file. If app.log was renamed and a new
// app.log made since, the inode differs and the new log stays.
bool LogCollectGuard::Delete(const SourceFile &file) const
{
    // `deletable` was settled when the file was collected; the folder's file system is asked again
    // right before the removal.
    if (!file.deletable || file.folder == nullptr || !file.folder->ok() ||
        IsKernelFs(file.folder->get())) {
        return false;
    }
    struct stat st {};
    // Links are not followed, so a link put in the file's place shows its own inode and fails the
    // comparison below.
    if (fstatat(file.folder->get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ALOGE("%s  file not exist %s", __func__, file.path.c_str());
        return false;
    }
    if (st.st_dev != file.dev || st.st_ino != file.ino) {
        ALOGW("%s %s is another file than the one collected: left alone", __func__,
              file.path.c_str());
        return false;
    }
    ALOGD("%s delete file = %s", __func__, file.path.c_str());
    if (unlinkat(file.folder->get(), file.name.c_str(), 0) != 0) {
        // Saved first, since the calls made for logging may change errno.
        int err = errno;
        ALOGE("%s remove file %s errno:%d, err:%s", __func__, file.path.c_str(), err,
              strerror(err));
        return false;
    }
    return true;
}

}  // namespace Vantrix
}  // namespace android
