#include "utils/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Whole-file reads serve configuration, status and upload files; anything larger is not one.
constexpr uint64_t kMaxLoadBytes = 32ULL * 1024 * 1024;
// Block size of file copies.
constexpr size_t kCopyBlockBytes = 4096;
// Read size of whole-file loads.
constexpr size_t kLoadChunkBytes = 64 * 1024;
// Mode of every directory a chain creation makes before the requested mode is set.
constexpr mode_t kNewChainDirMode = 0777;
// Mode of the directories a tree copy creates.
constexpr mode_t kCopyDirMode = 0755;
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

bool IsDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Opens a directory below `parentFd` without following a link, as a directory stream.
UniqueDir OpenChildDir(int parentFd, const char *name)
{
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return UniqueDir();
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return UniqueDir(dir);
}

// Tree sizes: children are examined relative to their open parent, so that no path is ever
// cut and paths longer than the system's path limit are measured too. `path` only names
// the entries in log lines.
uint64_t SumOpenDirectory(const char *func, DIR *dir, const std::string &path, uint64_t total);

uint64_t SizeOfChildDirectory(const char *func, int parentFd, const char *name,
                              const std::string &path)
{
    UniqueDir dir = OpenChildDir(parentFd, name);
    if (!dir) {
        ALOGE("%s Cannot open dir: %s", func, path.c_str());
        return 0;
    }
    struct stat st {};
    if (fstat(dirfd(dir.get()), &st) != 0) {
        ALOGE("%s lstat failed for dir: %s", func, path.c_str());
        return 0;
    }
    return SumOpenDirectory(func, dir.get(), path, static_cast<uint64_t>(st.st_size));
}

uint64_t SumOpenDirectory(const char *func, DIR *dir, const std::string &path, uint64_t total)
{
    int fd = dirfd(dir);
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (IsDotOrDotDot(entry->d_name)) {
            continue;
        }
        std::string child = path + "/" + entry->d_name;
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ALOGW("%s lstat failed for sub dir: %s, skip!", func, child.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            total += SizeOfChildDirectory(func, fd, entry->d_name, child);
        } else {
            total += static_cast<uint64_t>(st.st_size);
        }
    }
    return total;
}

// Tree deletion, relative to open parents as above. Links are removed as links: following
// one would empty a directory outside the tree.
int EmptyOpenDirectory(DIR *dir, uint64_t &removedBytes);

int DeleteChild(int parentFd, const char *name, uint64_t &removedBytes)
{
    UniqueDir dir = OpenChildDir(parentFd, name);
    if (!dir) {
        if (errno != ENOTDIR && errno != ELOOP) {
            return -1;
        }
        // Replaced by a file or a link since it was examined: remove that entry instead.
        struct stat st {};
        if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            removedBytes = static_cast<uint64_t>(st.st_size);
        }
        return unlinkat(parentFd, name, 0);
    }
    int result = EmptyOpenDirectory(dir.get(), removedBytes);
    if (result != 0) {
        return result;
    }
    struct stat st {};
    if (fstat(dirfd(dir.get()), &st) == 0) {
        removedBytes += static_cast<uint64_t>(st.st_size);
    }
    dir.reset();
    return unlinkat(parentFd, name, AT_REMOVEDIR);
}

int EmptyOpenDirectory(DIR *dir, uint64_t &removedBytes)
{
    int fd = dirfd(dir);
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (IsDotOrDotDot(entry->d_name)) {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            uint64_t childBytes = 0;
            int result = DeleteChild(fd, entry->d_name, childBytes);
            removedBytes += childBytes;
            if (result != 0) {
                return result;
            }
        } else {
            removedBytes += static_cast<uint64_t>(st.st_size);
            if (unlinkat(fd, entry->d_name, 0) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyRegularFile(const char *func, const std::string &src, const std::string &dst,
                     int followFlag)
{
    // Non-blocking, so that a file swapped for a pipe cannot stall the copy in open.
    UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | followFlag));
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
    char block[kCopyBlockBytes];
    for (;;) {
        ssize_t n = read(in.get(), block, sizeof(block));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ALOGE("%s Error reading source file: %s\n", func, strerror(errno));
            return false;
        }
        if (n == 0) {
            break;
        }
        if (!WriteAll(out.get(), block, static_cast<size_t>(n))) {
            ALOGE("%s Error writing destination file: %s\n", func, strerror(errno));
            return false;
        }
    }
    if (close(out.release()) != 0) {
        ALOGE("%s Error writing destination file: %s\n", func, strerror(errno));
        return false;
    }
    return true;
}

// `walking` holds the directories being copied from the top down; meeting one of them again
// would copy forever. The source the caller names may be a link to what it means; below it
// links are skipped, never followed: a link to "/" in a collected folder would otherwise
// copy the whole file system, and one to a private file would copy that file.
bool CopyTree(const char *func, const std::string &src, const std::string &dst,
              std::vector<std::pair<dev_t, ino_t>> &walking)
{
    const bool top = walking.empty();
    struct stat st {};
    if ((top ? stat(src.c_str(), &st) : lstat(src.c_str(), &st)) != 0) {
        ALOGE("%s Error checking path: %s\n", func, strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        ALOGW("%s link %s not copied", func, src.c_str());
        return true;
    }
    const int followFlag = top ? 0 : O_NOFOLLOW;
    if (!S_ISDIR(st.st_mode)) {
        if (!S_ISREG(st.st_mode)) {
            // A pipe, socket or device has no end to copy up to.
            ALOGE("%s Error opening source file: %s\n", func, strerror(EINVAL));
            return false;
        }
        return CopyRegularFile(func, src, dst, followFlag);
    }
    for (const auto &seen : walking) {
        if (seen.first == st.st_dev && seen.second == st.st_ino) {
            ALOGE("%s Error checking path: %s\n", func, strerror(ELOOP));
            return false;
        }
    }
    int dirFd = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | followFlag);
    UniqueDir dir(dirFd >= 0 ? fdopendir(dirFd) : nullptr);
    if (!dir && dirFd >= 0) {
        close(dirFd);
    }
    if (!dir) {
        ALOGE("%s Error opening directory: %s\n", func, strerror(errno));
        return false;
    }
    if (mkdir(dst.c_str(), kCopyDirMode) != 0) {
        ALOGE("%s Error creating directory: %s\n", func, strerror(errno));
        return false;
    }
    walking.emplace_back(st.st_dev, st.st_ino);
    struct dirent *entry;
    while ((entry = readdir(dir.get())) != nullptr) {
        if (IsDotOrDotDot(entry->d_name)) {
            continue;
        }
        if (!CopyTree(func, src + "/" + entry->d_name, dst + "/" + entry->d_name, walking)) {
            return false;
        }
    }
    walking.pop_back();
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
    std::vector<std::pair<dev_t, ino_t>> walking;
    return CopyTree(__func__, src, dst, walking);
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
    UniqueDir stream(opendir(dir.c_str()));
    if (!stream) {
        ALOGE("%s Cannot open dir: %s", __func__, dir.c_str());
        return 0;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        ALOGE("%s lstat failed for dir: %s", __func__, dir.c_str());
        return 0;
    }
    return SumOpenDirectory(__func__, stream.get(), dir, static_cast<uint64_t>(st.st_size));
}

int FileUtil::DeleteDirectoryOrFile(const std::string &path, uint64_t &removedBytes,
                                    bool removeSelf)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    // Removing a link removes the link: the directory it points to is not part of it.
    if (removeSelf && S_ISLNK(st.st_mode)) {
        removedBytes = static_cast<uint64_t>(st.st_size);
        return unlink(path.c_str());
    }
    // Emptying (remove-self clear) goes through a link the caller names, to the folder it
    // means; nothing below it is followed.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOTDIR) {
            return -1;
        }
        removedBytes = static_cast<uint64_t>(st.st_size);
        return unlink(path.c_str());
    }
    UniqueDir dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return -1;
    }
    int result = EmptyOpenDirectory(dir.get(), removedBytes);
    if (result != 0) {
        return result;
    }
    if (fstat(dirfd(dir.get()), &st) == 0) {
        removedBytes += static_cast<uint64_t>(st.st_size);
    }
    dir.reset();
    if (removeSelf) {
        return rmdir(path.c_str());
    }
    return 0;
}

}  // namespace Vantrix
}  // namespace android
