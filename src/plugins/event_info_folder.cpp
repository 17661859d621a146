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

// Mode of a new information file before the writer gives it its final mode.
constexpr mode_t kNewFileMode = 0664;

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

bool EventInfoFolder::WriteWhole(const std::string &path, const std::string &text, bool truncate)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    UniqueFd fd(open(path.c_str(), flags, kNewFileMode));
    if (!fd.ok()) {
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const off_t before = st.st_size;
    ssize_t written;
    do {
        written = write(fd.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(text.size())) {
        int err = written < 0 ? errno : ENOSPC;
        // Nobody else writes while the folder is locked, so cutting back to the old size
        // removes exactly what this write left.
        if (written > 0 && ftruncate(fd.get(), before) != 0) {
            ALOGE("%s undo of a partial write to %s failed: %s", __func__, path.c_str(),
                  strerror(errno));
        }
        errno = err;
        return false;
    }
    return close(fd.release()) == 0;
}

int EventInfoFolder::MoveInfoFiles(const std::string &folder, const std::string &uploadFolder)
{
    DirLock lock(folder);
    if (!lock.IsLocked()) {
        return -1;
    }
    std::vector<std::string> names;
    {
        FolderWalker dir = FolderWalker::OpenNamed(folder);
        std::vector<std::string> listed;
        if (!dir.ok() || !dir.ListNames(listed)) {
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
    if (!FileUtil::CreateDirectory(uploadFolder, kUploadMode)) {
        return -1;
    }
    int moved = 0;
    for (const std::string &name : names) {
        std::string target = uploadFolder + "/" + name;
        if (FileUtil::MoveFile(folder + "/" + name, target)) {
            FileUtil::ChangeMode(target, kUploadMode);
            ++moved;
        }
    }
    return moved;
}

}  // namespace Vantrix
}  // namespace android
