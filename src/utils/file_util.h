// Plain file and directory chores of the daemon: directory chains with a mode or owner,
// existence and permission tests, whole small files, copies, moves, tree sizes and deletion.
// Stateless; any thread. Never throws; failures come back as results (and a log line where
// one is named below).
#ifndef VANTRIX_UTILS_FILE_UTIL_H
#define VANTRIX_UTILS_FILE_UTIL_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace android {
namespace Vantrix {

class FileUtil {
  public:
    // The companion app's user and group: the one reader of packs, information files, the
    // subscription history and board-support archives, which root makes and no one else
    // may read.
    static constexpr uid_t kCompanionUid = 1000;
    static constexpr gid_t kCompanionGid = 1000;

    // Creates every missing directory of the chain (the path is taken as absolute) and sets
    // `mode` on the directories this call created, or on the last one when none was missing.
    // An existing path returns true and changes nothing.
    static bool CreateDirectory(const std::string &path, uint32_t mode);
    // A link in the last place is refused, never followed.
    static bool ChangeMode(const std::string &path, uint32_t mode);
    // Links are followed.
    static bool IsDirectory(const std::string &path);
    static bool IsRegularFile(const std::string &path);
    static bool FileExists(const std::string &path);
    // `mode` holds access() bits (R_OK, W_OK, X_OK, F_OK).
    static bool CheckFilePermission(const std::string &path, int mode);
    // CreateDirectory with mode 0775, then hands the last directory to uid:gid. A link in the
    // last place is not followed: its target keeps its owner, and the result is false.
    static bool CreateDirectoryWithOwner(const std::string &path, uid_t uid, gid_t gid);
    // Gives the open file the companion app's group, its owner kept, and `mode`. The group
    // is best effort (a daemon that is not root keeps its own); false when the mode could not
    // be set.
    static bool ShareWithCompanion(int fd, uint32_t mode);
    // Size of what the path names (links followed); 0 when it cannot be examined.
    static uint64_t GetFileSize(const std::string &path);
    // Reads a whole regular file of at most 32 MiB and strips leading and trailing NUL
    // bytes. On failure `content` is left as it was.
    static bool LoadStringFromFile(const std::string &path, std::string &content);
    // Removes a file, a link or an empty directory.
    static void DeleteFile(const std::string &path);
    static bool MoveFile(const std::string &src, const std::string &dst);
    // Copies a file, or a directory tree into a destination directory that must not exist.
    static bool CopyFileOrDirectory(const std::string &src, const std::string &dst);
    // Writes (truncate) or appends the content; empty content touches nothing.
    static bool SaveStringToFile(const std::string &path, const std::string &content,
                                 bool truncate);
    // True when the first path's modification second is not older than the second's; a
    // path that cannot be examined counts as time 0.
    static bool IsFileLatest(const std::string &first, const std::string &second);
    // The directory's own size plus the sizes of everything below it; links are counted,
    // never followed.
    static uint64_t GetDirectorySize(const std::string &dir);
    // Deletes a file, or the contents of a directory (and the directory itself when
    // `removeSelf`), adding the bytes removed to `removedBytes`. Links below the path are
    // removed as links, never followed. 0 on success.
    static int DeleteDirectoryOrFile(const std::string &path, uint64_t &removedBytes,
                                     bool removeSelf);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_FILE_UTIL_H
