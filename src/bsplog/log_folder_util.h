// Making the board-support log folders, never through a link: log folders are writable by
// the vendor processes that fill them, so a link planted in one must not make the daemon
// change the owner or mode of anything elsewhere. Everything the manager does inside a
// folder goes through the folder walker. Stateless; any thread.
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
    // The folder `name` inside the open folder `parent`, made when missing and handed over as
    // CreateFolder does; its descriptor, or an invalid one with errno set (ENOTDIR or ELOOP
    // when something else or a link stands in its place).
    static UniqueFd CreateFolderAt(int parent, const std::string &name, uid_t uid, gid_t gid,
                                   uint32_t mode);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_BSPLOG_LOG_FOLDER_UTIL_H
