#include "bsplog/log_folder_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file_util.h"

namespace android {
namespace Vantrix {
namespace {

// Mode of the directories a chain creation makes before the requested mode is set.
constexpr uint32_t kChainMode = 0775;

// Opens a folder or a regular file itself, never through a link; non-blocking, so that a
// pipe put in place of a log entry cannot stall the open.
UniqueFd OpenNoFollow(const std::string &path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.ok() && (fstat(fd.get(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))) {
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

}  // namespace

bool LogFolderUtil::CreateFolder(const std::string &path, uid_t uid, gid_t gid, uint32_t mode)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 && !FileUtil::CreateDirectory(path, kChainMode)) {
        return false;
    }
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        return false;
    }
    // Best effort: only a privileged daemon may hand folders to another user.
    int ignored = fchown(fd.get(), uid, gid);
    (void)ignored;
    return fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
}

bool LogFolderUtil::SetMode(const std::string &path, uint32_t mode)
{
    UniqueFd fd = OpenNoFollow(path);
    return fd.ok() && fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
}

UniqueDir LogFolderUtil::OpenFolder(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

}  // namespace Vantrix
}  // namespace android
