// Writes a log pack: paths are queued and written in batches of 50 so that a pack of many
// files is written while it is being filled; each file is streamed in 8192-byte blocks.
// A file is copied up to the size it had when it was opened, so one that grows while it is
// packed cannot make the pack grow without end; only regular files are read. Close tells
// whether the archive itself was written whole. Not thread-safe; one thread uses an object
// at a time.
#ifndef VANTRIX_UTILS_ZIP_PACK_H
#define VANTRIX_UTILS_ZIP_PACK_H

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
    // Queues the paths and writes whole batches; false without an open archive or when
    // every entry of the written batches failed.
    bool AddFiles(const std::vector<std::string> &paths);
    // Without force only whole batches of 50 are written; with force everything queued.
    bool FlushFilesIfNeeded(bool force);
    // Writes a directory entry; "/" is appended to the name when missing.
    bool AddDirectoryEntryToZip(const std::string &name);
    // Copies the regular file into the entry that is open now.
    bool AddFileContentToZip(const std::string &path);
    // Writes what is queued and finishes the archive. True when every write into the
    // archive since CreateZip succeeded and the archive was finished: failed source files
    // (missing, unreadable) leave entries of their own but do not count. False without an
    // open archive.
    bool Close();

    size_t PendingCount() const { return mPending.size(); }

    // The entry name of a queued path: a leading "/" is removed.
    static std::string EntryName(const std::string &path);

  private:
    // Writes one queued path; false when it failed.
    bool WriteOne(const std::string &path);

    UniqueZipFile mZipFile;
    std::vector<std::string> mPending;
    // A write into the archive failed (a full disk, an I/O error): the archive cannot be
    // trusted whatever its close reports.
    bool mWriteFailed = false;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_ZIP_PACK_H
