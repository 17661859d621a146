// Opens the daemon's rule files (the XML and JSON rules, the plugin configuration, event
// filter files) for reading. The cloud folders lie below the cloud base folder, which the
// platform names at start-up; user 1000 writes their files (and, where the cloud base lies
// in the work folder, may replace the folders themselves). So a file below the cloud base
// is read only as a regular file with a single name, reached from the work folder's (or the
// cloud base folder's) descriptor without following a link in any place, opened without
// blocking and read from the descriptor that was checked. A link (in place of the file or
// of a folder on its way), a pipe, a device or a second name of another file is refused as
// if the file were missing, and logged once per file and cause. Every other file (the system
// folder is the maker's) is opened by its path, as the readers always did.
//
// Any thread. SetCloudBase runs at start-up, before the readers run.
#ifndef VANTRIX_UTILS_RULE_FILE_H
#define VANTRIX_UTILS_RULE_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/unique_fd.h"

namespace android {
namespace Vantrix {

class RuleFile {
  public:
    // Refusals remembered so that each is logged once; past this many different ones no
    // further line is logged, so a folder full of links cannot grow the log.
    static constexpr size_t kMaxRemembered = 64;

    // `base`: the cloud base folder. `anchor`: the trusted folder it is reached from (the
    // work folder when the base lies in it, else the base itself), opened by its path;
    // below it no place may be a link. An empty base makes no file a cloud file.
    static void SetCloudBase(const std::string &anchor, const std::string &base);
    // Whether `path` names something below the cloud base folder.
    static bool IsCloud(const std::string &path);

    // The file opened read-only, never waiting on a pipe; `st` is its fstat. A cloud file
    // is refused (!ok(), errno ELOOP, EINVAL, EMLINK, ENOTDIR or EXDEV) as described above;
    // a missing one gives ENOENT and no line.
    static UniqueFd Open(const std::string &path, struct stat &st);
    // Whether a copy is there to read: a cloud file as Open finds it (a refused one counts
    // as missing), any other path as FileUtil::FileExists does.
    static bool Exists(const std::string &path);
    // A regular, readable, non-empty file; `st` is its status (for a cloud file, that of
    // the descriptor Open gives).
    static bool Usable(const std::string &path, struct stat &st);
    // The whole text, as FileUtil::LoadStringFromFile reads it; a cloud file through Open.
    static bool Load(const std::string &path, std::string &content);
    // The modification second of a cloud folder (reached as Open reaches a file's folder)
    // or of any other path (links followed); 0 when it cannot be examined.
    static int64_t ModifiedSecond(const std::string &path);

    // Tests only: forgets which refusals were logged, so that a test sees its own lines.
    static void ForgetLoggedForTests();
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_RULE_FILE_H
