// File-system steps of the board-support log manager that must never pass through a link:
// log folders are writable by the vendor processes that fill them, so a link planted in one
// must not make the daemon open, change the owner or mode of, or delete anything elsewhere.
// Stateless; any thread.
#ifndef VANTRIX_BSPLOG_LOG_FOLDER_UTIL_H
#define VANTRIX_BSPLOG_LOG_FOLDER_UTIL_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "os/unique_fd.h"

namespace android {
namespace Vantrix {

class LogFolderUtil {
  public:
    // Creates the folder chain when the path does not exist, then hands the folder itself
    // (never a link in its place) to uid:gid and sets `mode`. The owner change is best
    // effort; false when the folder is missing, not a folder, or its mode cannot be set.
    static bool CreateFolder(const std::string &path, uid_t uid, gid_t gid, uint32_t mode);
    // Sets the mode of a folder or regular file; a link, device or pipe is left alone.
    static bool SetMode(const std::string &path, uint32_t mode);
    // The folder as a directory stream; empty (errno set) when it is missing, a link or not
    // a folder.
    static UniqueDir OpenFolder(const std::string &path);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_BSPLOG_LOG_FOLDER_UTIL_H
