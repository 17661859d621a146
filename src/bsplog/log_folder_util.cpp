#include "bsplog/log_folder_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/unique_fd.h"
#include "utils/file_util.h"

namespace android {
namespace Vantrix {
namespace {

// Mode of the directories a chain creation makes before the requested mode is set.
constexpr uint32_t kChainMode = 0775;

// Hands the open folder to uid:gid (best effort: only a privileged daemon may give folders
// to another user) and sets its mode.
bool HandOver(int fd, uid_t uid, gid_t gid, uint32_t mode)
{
    int ignored = fchown(fd, uid, gid);
    (void)ignored;
    return fchmod(fd, static_cast<mode_t>(mode)) == 0;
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
    return HandOver(fd.get(), uid, gid, mode);
}

UniqueFd LogFolderUtil::CreateFolderAt(int parent, const std::string &name, uid_t uid, gid_t gid,
                                       uint32_t mode)
{
    if (mkdirat(parent, name.c_str(), kChainMode) != 0 && errno != EEXIST) {
        return UniqueFd();
    }
    UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        return fd;
    }
    if (!HandOver(fd.get(), uid, gid, mode)) {
        const int err = errno;
        fd.reset();
        errno = err;
    }
    return fd;
}

}  // namespace Vantrix
}  // namespace android
