#include "utils/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/log.h"

namespace android {
namespace Vantrix {

DirLock::DirLock(const std::string &dir)
{
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) {
        ALOGE("%s open %s failed: %s", __func__, dir.c_str(), strerror(errno));
        return;
    }
    int rc;
    do {
        rc = flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ALOGE("%s lock %s failed: %s", __func__, dir.c_str(), strerror(errno));
        return;
    }
    mFd = std::move(fd);
}

DirLock::~DirLock() = default;

}  // namespace Vantrix
}  // namespace android
