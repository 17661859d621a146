// Writes a log pack: paths are queued and written in batches of 50 so that a pack of many
// files is written while it is being filled; each file is streamed in 8192-byte blocks.
// A file is copied up to the size it had when it was opened, so one that grows while it is
// packed cannot make the pack grow without end; only regular files are read. Close tells
// whether the archive itself was written whole. Not thread-safe; one thread uses an object
// at a time.
#ifndef VANTRIX_UTILS_ZIP_PACK_H
#define VANTRIX_UTILS_ZIP_PACK_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/zip_base.h"

namespace android {
namespace Vantrix {

class ZipPack : public ZipBase {
  public:
    // Paths written per batch: a pack of many files is written while it is being filled.
    static constexpr size_t kBatchSize = 50;
    // Bytes copied per read; files are never held in memory whole.
    static constexpr size_t kCopyBlockSize = 8192;
    // Files that report size 0 (those of /proc and /sys) are read to their end, but never
    // beyond this: such files are small, and a bound keeps a misbehaving one out.
    static constexpr uint64_t kMaxUnsizedFileBytes = 16ULL * 1024 * 1024;

    ZipPack() = default;
    // Discards paths still queued, then closes the archive; call Close first to write them.
    ~ZipPack() override;

    // Closes an open archive first, then creates a new one (an existing file is replaced).
    bool CreateZip(const std::string &path);
    // Closes an open archive first, then writes a new archive through `fd`, a descriptor the
    // caller created exclusively (or otherwise holds) and keeps open until after Close; it
    // syncs and names the archive itself. `name` only names it in the log line.
    bool CreateZipOnFd(int fd, const std::string &name);
    // Queues the paths and writes whole batches; false without an open archive or when
    // every entry of the written batches failed.
    bool AddFiles(const std::vector<std::string> &paths);
    // Without force only whole batches of 50 are written; with force everything queued.
    bool FlushFilesIfNeeded(bool force);
    // Writes a directory entry; "/" is appended to the name when missing.
    bool AddDirectoryEntryToZip(const std::string &name);
    // Copies the regular file into the entry that is open now.
    bool AddFileContentToZip(const std::string &path);
    // Writes the entry `name` at once from `fd`, a regular file the caller opened and
    // checked (`st` is its fstat), up to the size it had then. True only when the file was
    // read to its end without error and the entry written whole: a file that failed to read,
    // or grew meanwhile, was not captured whole.
    bool AddFileFromFd(const std::string &name, int fd, const struct stat &st);
    // Writes the empty entry `name` of a file that could not be opened when its turn came,
    // as a queued path that vanished before its batch leaves one. Always false: nothing of
    // the file was captured.
    bool AddMissingFile(const std::string &name);
    // Writes what is queued and finishes the archive. True when every write into the
    // archive since CreateZip succeeded and the archive was finished: failed source files
    // (missing, unreadable) leave entries of their own but do not count. False without an
    // open archive.
    bool Close();

    size_t PendingCount() const { return mPending.size(); }
    // A write into the archive failed since it was created: it cannot be whole, and entries
    // added now only fail again.
    bool WriteFailed() const { return mWriteFailed || mStream.error != 0; }
    // The first failed read, write or seek of an archive written through a descriptor
    // (CreateZipOnFd), 0 when there was none; kept after Close.
    int StreamError() const { return mStream.error; }

    // The entry name of a queued path: a leading "/" is removed.
    static std::string EntryName(const std::string &path);

  private:
    // Writes one queued path; false when it failed.
    bool WriteOne(const std::string &path);
    // Copies the open file into the open entry up to its size at open (to its end, within
    // kMaxUnsizedFileBytes, when that size is 0). False on a read or write failure;
    // `reachedEnd` tells whether nothing was left after what was copied.
    bool CopyIntoEntry(int fd, const struct stat &st, const std::string &name, bool &reachedEnd);

    ZipFdStream mStream;  // the descriptor of an archive made by CreateZipOnFd
    UniqueZipFile mZipFile;
    std::vector<std::string> mPending;
    // A write into the archive failed (a full disk, an I/O error): the archive cannot be
    // trusted whatever its close reports.
    bool mWriteFailed = false;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_ZIP_PACK_H
