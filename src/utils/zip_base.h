// The minizip calls shared by the pack writer and the archive reader: opening an archive for
// writing or reading and opening or closing one entry with the entry parameters that every
// pack uses. Not thread-safe; each object is used by one thread at a time.
#ifndef VANTRIX_UTILS_ZIP_BASE_H
#define VANTRIX_UTILS_ZIP_BASE_H

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <memory>
#include <string>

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

class ZipBase : public virtual RefBase {
  public:
    ZipBase() = default;
    ~ZipBase() override = default;

    // append is minizip's append status: 0 (APPEND_STATUS_CREATE) creates a new archive and
    // truncates an existing file. Null on failure.
    zipFile OpenZip(const std::string &path, int append);
    // Null on failure; minizip's default file functions.
    unzFile OpenForUnzip(const std::string &path);
    // Opens an entry stamped with the local time now: deflate at the default level, UTF-8
    // name flag, no extra fields, no comment, no password.
    bool OpenNewFileInZip(zipFile handle, const std::string &name);
    bool CloseNewFileEntry(zipFile handle);
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_ZIP_BASE_H
