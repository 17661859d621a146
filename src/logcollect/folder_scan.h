// The folder scan of the log processor: the names in a folder that match a rule's pattern,
// newest first, and the event number a pack's name ends with. The pack quota, the start-up
// recount and tidy and the moves into "uploading" all list the work folder's domain folders
// this way. Stateless: every scan keeps its own state, so scans on different threads (the
// pipeline's loop, the plugin's loop, the pool's workers) may overlap.
#ifndef VANTRIX_LOGCOLLECT_FOLDER_SCAN_H
#define VANTRIX_LOGCOLLECT_FOLDER_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "utils/folder_walker.h"

namespace android {
namespace Vantrix {

class FolderScan {
  public:
    // One entry of a folder scan.
    struct ScanEntry {
        std::string name;  // the name, or folder + "/" + name with full paths
        int64_t mtimeSec = 0;
        int64_t mtimeNsec = 0;
    };

    // The names in `folder` whose whole name matches `pattern` (names beginning with "."
    // never; without a pattern every entry), newest first when sorting by modification time,
    // at most `maxCount` of them unless it is -1.
    static void GetFileInDirByPattern(const std::string &folder, const std::string &pattern,
                                      bool sortByTime, bool fullPath, int32_t maxCount,
                                      std::vector<std::string> &out);
    // The same with modification times; with `regularOnly` only regular files that are not
    // links are kept, so that a collected folder cannot lead the pack anywhere else.
    static std::vector<ScanEntry> ScanFolder(const std::string &folder, const std::string &pattern,
                                             bool sortByTime, bool fullPath, int32_t maxCount,
                                             bool regularOnly);
    // The same in a held folder; full paths begin with its path.
    static std::vector<ScanEntry> ScanFolder(const FolderWalker &dir, const std::string &pattern,
                                             bool sortByTime, bool fullPath, int32_t maxCount,
                                             bool regularOnly);
    // The event number of a pack name (its last 13 characters read as "%9d.zip"), 0 when it
    // does not read.
    static uint32_t GetPackEventId(const std::string &name);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_LOGCOLLECT_FOLDER_SCAN_H
