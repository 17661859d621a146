// An exclusive advisory lock on a directory, held for the lifetime of the object. The lock
// is taken with flock on the object's own open of the directory, so it excludes other
// threads of this process as well as other processes that lock the same directory; the
// files inside are not touched. Any thread; the constructor blocks until the lock is free.
#ifndef VANTRIX_UTILS_DIR_LOCK_H
#define VANTRIX_UTILS_DIR_LOCK_H

#include <string>

#include "os/unique_fd.h"
#include "utils/folder_walker.h"

namespace android {
namespace Vantrix {

class DirLock {
  public:
    // Locks the held folder through an open of its own; IsLocked() says whether that worked.
    explicit DirLock(const FolderWalker &dir);
    // Closing the descriptor releases the lock.
    ~DirLock();
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;

    bool IsLocked() const { return mFd.ok(); }

  private:
    UniqueFd mFd;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_DIR_LOCK_H
