#include "plugins/event_info_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "os/log.h"
#include "os/unique_fd.h"
#include "utils/dir_lock.h"
#include "utils/file_util.h"
#include "utils/folder_walker.h"
#include "utils/string_util.h"

namespace android {
namespace Vantrix {
namespace {

// Mode of a new information file until its first line is in and it gets its final mode.
constexpr mode_t kNewFileMode = 0600;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Bytes read at a time while looking back for the end of the last whole line.
constexpr size_t kLineScanBlock = 4096;

// Where the file's last whole line ends (0 for none), looked for back from `size`; -1 when
// it cannot be read.
off_t WholeLinesEnd(int fd, off_t size)
{
    char last = '\0';
    ssize_t got;
    do {
        got = size > 0 ? pread(fd, &last, 1, size - 1) : 0;
    } while (got < 0 && errno == EINTR);
    if (size > 0 && got == 1 && last == '\n') {
        return size;  // the usual case: the last write ended whole
    }
    char block[kLineScanBlock];
    off_t end = size;
    while (end > 0) {
        const off_t start =
            end > static_cast<off_t>(sizeof(block)) ? end - static_cast<off_t>(sizeof(block)) : 0;
        const size_t want = static_cast<size_t>(end - start);
        do {
            got = pread(fd, block, want, start);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(want)) {
            if (got >= 0) {
                errno = EIO;
            }
            return -1;
        }
        for (size_t i = want; i > 0; i--) {
            if (block[i - 1] == '\n') {
                return start + static_cast<off_t>(i);
            }
        }
        end = start;
    }
    return 0;
}

}  // namespace

bool EventInfoFolder::IsInfoFileName(const std::string &name)
{
    const std::string prefix = kInfoFilePrefix;
    if (!StringUtil::StartsWith(name, prefix)) {
        return false;
    }
    size_t pos = prefix.size();
    if (name.size() < pos + 3 || name[pos] != '9' || !IsDigit(name[pos + 1]) ||
        !IsDigit(name[pos + 2])) {
        return false;
    }
    for (pos += 3; pos < name.size(); pos += 2) {
        if (name.compare(pos, 2, ".0") != 0) {
            return false;
        }
    }
    return true;
}

bool EventInfoFolder::WriteWhole(const FolderWalker &folder, const std::string &name,
                                 const std::string &text, bool truncate)
{
    if (!folder.ok()) {
        errno = EBADF;
        return false;
    }
    // Never through a link, and never into a file that has a name elsewhere too: the folder
    // lies below the work folder, which another user owns. The file is emptied only once it
    // is known to be one of ours. Whether it is new decides whether its name must be synced.
    // Read too: the end of the last line is looked for before appending.
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool created = true;
    UniqueFd fd(openat(folder.fd(), name.c_str(), kFlags | O_CREAT | O_EXCL, kNewFileMode));
    if (!fd.ok() && errno == EEXIST) {
        created = false;
        fd.reset(openat(folder.fd(), name.c_str(), kFlags));
    }
    if (!fd.ok()) {
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EINVAL;
        return false;
    }
    if (truncate && ftruncate(fd.get(), 0) != 0) {
        return false;
    }
    // A new file (or one that an earlier write left without them) gets the app's group and
    // its mode before the text is in it, so that the app never meets a line it cannot read.
    if ((st.st_mode & 07777) != kInfoFileMode || st.st_gid != FileUtil::kCompanionGid) {
        FileUtil::ShareWithCompanion(fd.get(), kInfoFileMode);
    }
    off_t before = truncate ? 0 : st.st_size;
    if (before > 0) {
        // A kill or a power cut in the middle of an earlier write can leave the file ending
        // inside a line: that piece goes, so that the next line is not glued onto it.
        const off_t whole = WholeLinesEnd(fd.get(), before);
        if (whole < 0 || (whole != before && ftruncate(fd.get(), whole) != 0)) {
            return false;
        }
        if (whole != before) {
            ALOGW("%s %s ended inside a line, %lld bytes cut", __func__,
                  folder.PathOf(name).c_str(), static_cast<long long>(before - whole));
            before = whole;
        }
    }
    ssize_t written;
    do {
        written = write(fd.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(text.size())) {
        int err = written < 0 ? errno : ENOSPC;
        // Nobody else writes while the folder is locked, so cutting back to the old size
        // removes exactly what this write left.
        if (written > 0 && ftruncate(fd.get(), before) != 0) {
            ALOGE("%s undo of a partial write to %s failed: %s", __func__,
                  folder.PathOf(name).c_str(), strerror(errno));
        }
        errno = err;
        return false;
    }
    // The lines count as written once a power cut cannot take them back: the file's data,
    // and for a new file its name.
    if (fdatasync(fd.get()) != 0 || (created && !folder.Sync())) {
        return false;
    }
    return close(fd.release()) == 0;
}

int EventInfoFolder::MoveInfoFiles(const FolderWalker &folder)
{
    DirLock lock(folder);
    if (!lock.IsLocked()) {
        return -1;
    }
    std::vector<std::string> names;
    {
        std::vector<std::string> listed;
        if (!folder.ListNames(listed)) {
            return -1;
        }
        for (auto &name : listed) {
            if (IsInfoFileName(name)) {
                names.push_back(std::move(name));
            }
        }
    }
    if (names.empty()) {
        return 0;
    }
    FolderWalker upload = folder.ChildOrMake(kUploadFolder, kUploadMode);
    if (!upload.ok()) {
        return -1;
    }
    int moved = 0;
    for (const std::string &name : names) {
        UniqueFd file = folder.MoveFile(name, upload, name, true);
        if (!file.ok()) {
            if (errno != ENOENT) {
                int err = errno;
                ALOGE("%s move file %s to %s failed, err:%d, %s", "MoveFile",
                      folder.PathOf(name).c_str(), upload.PathOf(name).c_str(), err, strerror(err));
            }
            continue;
        }
        FileUtil::ShareWithCompanion(file.get(), kInfoFileMode);
        ++moved;
    }
    // The hand-over is done once a power cut cannot put the files back: both folders synced,
    // once for all the moves.
    if (moved > 0 && (!upload.Sync() || !folder.Sync())) {
        const int err = errno;
        ALOGE("%s sync of the hand-over to %s failed, err:%d, %s", __func__, upload.path().c_str(),
              err, strerror(err));
        return -1;
    }
    return moved;
}

}  // namespace Vantrix
}  // namespace android
