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

}  // namespace Vantrix
}  // namespace android
