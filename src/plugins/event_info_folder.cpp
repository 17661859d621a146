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
    // is known to be one of ours.
    UniqueFd fd(
        openat(folder.fd(), name.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               kNewFileMode));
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
    const off_t before = truncate ? 0 : st.st_size;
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
    return moved;
}

}  // namespace Vantrix
}  // namespace android
