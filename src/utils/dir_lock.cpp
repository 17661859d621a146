#include "utils/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/log.h"

namespace android {
namespace Vantrix {

DirLock::DirLock(const FolderWalker &dir)
{
    // flock locks belong to one open of the folder: an open of its own makes the lock exclude
    // the other threads of this process too.
    UniqueFd fd(dir.ok() ? openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (!fd.ok()) {
        ALOGE("%s open %s failed: %s", __func__, dir.path().c_str(),
              strerror(dir.ok() ? errno : EBADF));
        return;
    }
    int rc;
    do {
        rc = flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ALOGE("%s lock %s failed: %s", __func__, dir.path().c_str(), strerror(errno));
        return;
    }
    mFd = std::move(fd);
}

DirLock::~DirLock() = default;

}  // namespace Vantrix
}  // namespace android
