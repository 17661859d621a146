// The minizip calls shared by the pack writer and the archive reader: opening an archive for
// writing or reading and opening or closing one entry with the entry parameters that every
// pack uses. Not thread-safe; each object is used by one thread at a time.
#ifndef VANTRIX_UTILS_ZIP_BASE_H
#define VANTRIX_UTILS_ZIP_BASE_H

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/ref_base.h"

namespace android {
namespace Vantrix {

// Owners of minizip's archive handles; they finish an archive that a caller left open.
struct ZipFileCloser {
    void operator()(void *handle) const { zipClose(static_cast<zipFile>(handle), nullptr); }
};
using UniqueZipFile = std::unique_ptr<void, ZipFileCloser>;

struct UnzFileCloser {
    void operator()(void *handle) const { unzClose(static_cast<unzFile>(handle)); }
};
using UniqueUnzFile = std::unique_ptr<void, UnzFileCloser>;

// An open descriptor as minizip's file: an archive created exclusively, or opened without
// following a link, is written or read through exactly that descriptor and never opened
// again by name. The caller keeps the descriptor open for as long as the handle lives and
// closes it itself; `error` holds the first failed read, write or seek.
struct ZipFdStream {
    // Writes are gathered like a stdio stream's: minizip writes headers and small blocks, one
    // write per buffer keeps the system calls few, and a write that fails (a full disk) shows
    // where the archive is finished or the buffer next fills, once, as it does for a pack
    // written through a stdio stream.
    static constexpr size_t kWriteBufferBytes = 64 * 1024;

    int fd = -1;
    int error = 0;
    std::vector<char> pending;  // written, not yet handed to the descriptor
};

class ZipBase : public virtual RefBase {
  public:
    ZipBase() = default;
    ~ZipBase() override = default;

    // append is minizip's append status: 0 (APPEND_STATUS_CREATE) creates a new archive and
    // truncates an existing file. Null on failure.
    zipFile OpenZip(const std::string &path, int append);
    // Null on failure; minizip's default file functions.
    unzFile OpenForUnzip(const std::string &path);
    // The same through `stream`'s descriptor, which must outlive the handle.
    zipFile OpenZipFd(ZipFdStream &stream);
    unzFile OpenForUnzipFd(ZipFdStream &stream);
    // Opens an entry stamped with the local time now: deflate at the default level, UTF-8
    // name flag, no extra fields, no comment, no password. `size` is at least what will be
    // written into the entry: an entry that can reach 4 GiB, before or after deflate, gets
    // the zip64 extra field that holds its sizes.
    bool OpenNewFileInZip(zipFile handle, const std::string &name, uint64_t size = 0);
    // Whether an entry of `size` bytes needs the zip64 extra field.
    static bool NeedsZip64(uint64_t size);
    bool CloseNewFileEntry(zipFile handle);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_ZIP_BASE_H
