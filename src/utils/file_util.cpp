#include "utils/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/folder_walker.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Whole-file reads serve configuration, status and upload files; anything larger is not one.
constexpr uint64_t kMaxLoadBytes = 32ULL * 1024 * 1024;
// Read size of whole-file loads.
constexpr size_t kLoadChunkBytes = 64 * 1024;
// Mode of every directory a chain creation makes before the requested mode is set.
constexpr mode_t kNewChainDirMode = 0777;
// Mode of the directory made by CreateDirectoryWithOwner.
constexpr uint32_t kOwnedDirMode = 0775;

// A trailing slash makes the kernel follow a link in the last place, so calls that must
// not follow one name the path without it.
std::string LastPlace(const std::string &path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return path.empty() ? path : "/";
    }
    return path.substr(0, end + 1);
}

// The folder holding the last place of `path` and that place's name; false for a path
// without one ("/", ".", "..").
bool SplitLastPlace(const std::string &path, std::string &parent, std::string &name)
{
    const std::string last = LastPlace(path);
    size_t slash = last.rfind('/');
    name = slash == std::string::npos ? last : last.substr(slash + 1);
    if (slash == std::string::npos) {
        parent = ".";
    } else {
        parent = slash == 0 ? "/" : last.substr(0, slash);
    }
    return !name.empty() && name != "." && name != "..";
}

// The log line of each thing a tree copy can meet, in the copy's own words.
void LogCopyProblem(const char *func, const std::string &src, FolderWalker::Problem problem,
                    const std::string &relative, int error)
{
    using Problem = FolderWalker::Problem;
    const char *text = strerror(error);
    switch (problem) {
        case Problem::kNotCopied:
            ALOGW("%s link %s not copied", func, (src + "/" + relative).c_str());
            break;
        case Problem::kExamine:
            ALOGE("%s Error checking path: %s\n", func, text);
            break;
        case Problem::kOpenFolder:
        case Problem::kTooDeep:
            ALOGE("%s Error opening directory: %s\n", func, text);
            break;
        case Problem::kMakeFolder:
            ALOGE("%s Error creating directory: %s\n", func, text);
            break;
        case Problem::kOpenFile:
            ALOGE("%s Error opening source file: %s\n", func, text);
            break;
        case Problem::kCreateFile:
            ALOGE("%s Error opening destination file: %s\n", func, text);
            break;
        case Problem::kRead:
            ALOGE("%s Error reading source file: %s\n", func, text);
            break;
        case Problem::kWrite:
            ALOGE("%s Error writing destination file: %s\n", func, text);
            break;
    }
}

// A single file named by the caller: the source as opened (a link the caller names is
// followed), checked to be a regular file; the destination created or truncated.
bool CopyRegularFile(const char *func, const std::string &src, const std::string &dst)
{
    // Non-blocking, so that a file swapped for a pipe cannot stall the copy in open.
    UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (in.ok() && (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        in.reset();
        errno = EINVAL;
    }
    if (!in.ok()) {
        ALOGE("%s Error opening source file: %s\n", func, strerror(errno));
        return false;
    }
    UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.ok()) {
        ALOGE("%s Error opening destination file: %s\n", func, strerror(errno));
        return false;
    }
    if (!FolderWalker::CopyRest(in.get(), out.get(),
                                [&](FolderWalker::Problem problem, const std::string &, int error) {
                                    LogCopyProblem(func, src, problem, "", error);
                                })) {
        return false;
    }
    if (close(out.release()) != 0) {
        ALOGE("%s Error writing destination file: %s\n", func, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool FileUtil::CreateDirectory(const std::string &path, uint32_t mode)
{
    if (path.empty()) {
        ALOGE("%s path is empty", __func__);
        return false;
    }
    if (FileExists(path)) {
        return true;
    }
    // Every path is taken as absolute: "a/b/" names /a/b.
    std::string work = "/" + StringUtil::TrimStr(path, '/') + "/";
    std::vector<size_t> ends;  // length of each prefix, shallowest first
    size_t firstCreated = std::string::npos;
    for (size_t pos = work.find('/', 1); pos != std::string::npos; pos = work.find('/', pos + 1)) {
        std::string prefix = work.substr(0, pos);
        ends.push_back(pos);
        if (FileExists(prefix)) {
            continue;
        }
        if (mkdir(prefix.c_str(), kNewChainDirMode) != 0) {
            int err = errno;
            if (err == EEXIST && IsDirectory(prefix)) {
                continue;  // made meanwhile by another thread or process
            }
            ALOGE("%s mkdir %s failed, %s, err:%s", __func__, prefix.c_str(), path.c_str(),
                  strerror(err));
            return false;
        }
        if (firstCreated == std::string::npos) {
            firstCreated = pos;
        }
    }
    // The mode goes on the directories made here, deepest first; when none had to be made,
    // on the deepest one only.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        std::string prefix = work.substr(0, *it);
        if (!ChangeMode(prefix, mode)) {
            ALOGE("%s change mode %s failed", __func__, prefix.c_str());
            return false;
        }
        if (firstCreated == std::string::npos || *it <= firstCreated) {
            break;
        }
    }
    return true;
}

bool FileUtil::ChangeMode(const std::string &path, uint32_t mode)
{
    // Whoever may write the parent could have put a link there that names any file.
    const std::string last = LastPlace(path);
    if (last.size() < path.size()) {
        // "dir/" names a folder only.
        UniqueFd dir(open(last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.ok() && (errno == ELOOP || errno == ENOTDIR) && IsDirectory(last)) {
            ALOGE("%s %s is a link, mode not changed", __func__, path.c_str());
        }
        return dir.ok() && fchmod(dir.get(), static_cast<mode_t>(mode)) == 0;
    }
    if (fchmodat(AT_FDCWD, last.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == EOPNOTSUPP) {
            ALOGE("%s %s is a link, mode not changed", __func__, path.c_str());
        }
        return false;
    }
    return true;
}

bool FileUtil::IsDirectory(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileUtil::IsRegularFile(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileUtil::FileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool FileUtil::CheckFilePermission(const std::string &path, int mode)
{
    return access(path.c_str(), mode) == 0;
}

bool FileUtil::CreateDirectoryWithOwner(const std::string &path, uid_t uid, gid_t gid)
{
    if (!CreateDirectory(path, kOwnedDirMode)) {
        return false;
    }
    UniqueFd dir(open(LastPlace(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) {
        ALOGE("%s %s is not a folder of its own: %s", __func__, path.c_str(), strerror(errno));
        return false;
    }
    // The owner change is best effort: the directory is usable by the daemon either way.
    int ignored = fchown(dir.get(), uid, gid);
    (void)ignored;
    return true;
}

bool FileUtil::ShareWithCompanion(int fd, uint32_t mode)
{
    // Changing the group first: a change of owner or group may clear mode bits.
    int ignored = fchown(fd, static_cast<uid_t>(-1), kCompanionGid);
    (void)ignored;
    return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

uint64_t FileUtil::GetFileSize(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

bool FileUtil::LoadStringFromFile(const std::string &path, std::string &content)
{
    // Only regular files are read: opening a device can have side effects, and a pipe or a
    // character device may never end.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxLoadBytes) {
        return false;
    }
    try {
        // Read to the end rather than to the size: files under /proc report size 0.
        std::string data;
        data.reserve(static_cast<size_t>(st.st_size));
        std::vector<char> chunk(kLoadChunkBytes);
        for (;;) {
            ssize_t n = read(fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (n == 0) {
                break;
            }
            data.append(chunk.data(), static_cast<size_t>(n));
            if (data.size() > kMaxLoadBytes) {
                return false;  // grew past the limit while being read
            }
        }
        content = StringUtil::TrimStr(data, '\0');
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void FileUtil::DeleteFile(const std::string &path)
{
    // lstat, so that a dangling link counts as existing and is removed.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        ALOGE("%s  file not exist %s", __func__, path.c_str());
        return;
    }
    if (remove(path.c_str()) != 0) {
        int err = errno;
        ALOGE("%s remove file %s errno:%d, err:%s", __func__, path.c_str(), err, strerror(err));
    }
}

bool FileUtil::MoveFile(const std::string &src, const std::string &dst)
{
    struct stat st {};
    if (lstat(src.c_str(), &st) != 0) {
        return false;
    }
    if (rename(src.c_str(), dst.c_str()) != 0) {
        int err = errno;
        ALOGE("%s move file %s to %s failed, err:%d, %s", __func__, src.c_str(), dst.c_str(), err,
              strerror(err));
        return false;
    }
    return true;
}

bool FileUtil::CopyFileOrDirectory(const std::string &src, const std::string &dst)
{
    // The source the caller names may be a link to what it means; below it links are left
    // out, never followed: a link to "/" in a collected folder would otherwise copy the whole
    // file system, and one to a private file would copy that file.
    struct stat st {};
    if (stat(src.c_str(), &st) != 0) {
        ALOGE("%s Error checking path: %s\n", __func__, strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (!S_ISREG(st.st_mode)) {
            // A pipe, socket or device has no end to copy up to.
            ALOGE("%s Error opening source file: %s\n", __func__, strerror(EINVAL));
            return false;
        }
        return CopyRegularFile(__func__, src, dst);
    }
    FolderWalker from = FolderWalker::OpenNamed(src);
    if (!from.ok()) {
        ALOGE("%s Error opening directory: %s\n", __func__, strerror(errno));
        return false;
    }
    std::string parentPath;
    std::string name;
    FolderWalker parent;
    if (SplitLastPlace(dst, parentPath, name)) {
        parent = FolderWalker::OpenNamed(parentPath);
    } else {
        errno = EEXIST;
    }
    if (!parent.ok()) {
        ALOGE("%s Error creating directory: %s\n", __func__, strerror(errno));
        return false;
    }
    const char *func = __func__;
    return from.CopyInto(
        parent, name, [&](FolderWalker::Problem problem, const std::string &relative, int error) {
            LogCopyProblem(func, src, problem, relative, error);
        });
}

bool FileUtil::SaveStringToFile(const std::string &path, const std::string &content, bool truncate)
{
    if (content.empty()) {
        return true;
    }
    UniqueFile file(fopen(path.c_str(), truncate ? "we" : "ae"));
    if (!file) {
        return false;
    }
    bool written = fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    written = written && fflush(file.get()) == 0 && ferror(file.get()) == 0;
    // fclose reports what the last flush could not write.
    return fclose(file.release()) == 0 && written;
}

bool FileUtil::IsFileLatest(const std::string &first, const std::string &second)
{
    struct stat st {};
    int64_t firstSec = stat(first.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
    int64_t secondSec =
        stat(second.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
    return firstSec >= secondSec;
}

uint64_t FileUtil::GetDirectorySize(const std::string &dir)
{
    FolderWalker folder = FolderWalker::OpenNamed(dir);
    if (!folder.ok()) {
        ALOGE("%s Cannot open dir: %s", __func__, dir.c_str());
        return 0;
    }
    const char *func = __func__;
    return folder.TreeSize([&](FolderWalker::Problem problem, const std::string &relative, int) {
        const std::string child = dir + "/" + relative;
        if (relative.empty()) {
            ALOGE("%s lstat failed for dir: %s", func, dir.c_str());
        } else if (problem == FolderWalker::Problem::kExamine) {
            ALOGW("%s lstat failed for sub dir: %s, skip!", func, child.c_str());
        } else {
            ALOGE("%s Cannot open dir: %s", func, child.c_str());
        }
    });
}

int FileUtil::DeleteDirectoryOrFile(const std::string &path, uint64_t &removedBytes,
                                    bool removeSelf)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    if (!removeSelf) {
        // Emptying goes through a link the caller names, to the folder it means; nothing
        // below it is followed.
        FolderWalker folder = FolderWalker::OpenNamed(path);
        if (folder.ok()) {
            return folder.Empty(removedBytes);
        }
        if (errno != ENOTDIR) {
            return -1;
        }
        // A file (or a link to one) goes whatever the flag says.
    }
    std::string parentPath;
    std::string name;
    if (!SplitLastPlace(path, parentPath, name)) {
        errno = EINVAL;
        return -1;
    }
    // Everything from here on is relative to the parent: the entry is removed as what it is
    // (a link as a link), and a folder below it swapped for a link is never entered.
    FolderWalker parent = FolderWalker::OpenNamed(parentPath);
    if (!parent.ok()) {
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        removedBytes = 0;  // a file's count is its own size
    }
    return parent.Remove(name, removedBytes);
}

}  // namespace Vantrix
}  // namespace android
