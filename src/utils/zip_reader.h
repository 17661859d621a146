// Reads one named entry of a zip archive in chunks through the caller's buffer, so that a
// configuration file shipped inside a zip can be parsed without holding it whole. Not
// thread-safe; one thread uses an object at a time.
#ifndef VANTRIX_UTILS_ZIP_READER_H
#define VANTRIX_UTILS_ZIP_READER_H

#include <cstdint>
#include <functional>
#include <string>

#include "utils/zip_base.h"

namespace android {
namespace Vantrix {

class ZipReader : public ZipBase {
  public:
    // Called with (buffer, buffer size, bytes read in this chunk); a non-zero return stops
    // the reading. The bytes read are 0 once at the end of the entry and negative on a read
    // error.
    using ChunkCallback = std::function<int(char *buffer, uint32_t size, int readBytes)>;

    // Longest entry name compared, terminator included, as the archive lists it.
    static constexpr size_t kEntryNameMax = 256;

    ZipReader() = default;
    ~ZipReader() override;

    bool Open(const std::string &path);
    // The same through `fd`, an archive the caller opened (without following a link) and
    // keeps open until Close. `name` only names it in log lines.
    bool OpenFd(int fd, const std::string &name);
    // Calls `visit` with every entry's name and uncompressed size from the archive's
    // directory, in order, reading no entry; a false return stops the walk. False when the
    // directory could not be read as far as the walk went.
    using EntryVisit = std::function<bool(const std::string &name, uint64_t size)>;
    bool ForEachEntry(const EntryVisit &visit);
    // Searches from the first entry for `name` and reads it; true without calling the
    // callback when no entry has that name.
    bool ExtractFile(const std::string &name, char *buffer, uint32_t size,
                     const ChunkCallback &callback);
    // Reads the current entry through the buffer and closes it.
    bool ReadFileContent(char *buffer, uint32_t size, const ChunkCallback &callback);
    void Close();

    int32_t EntryCount() const { return mEntryCount; }

  private:
    // Takes the handle of a newly opened archive and reads its entry count.
    bool Adopt(unzFile handle, const std::string &name);

    ZipFdStream mStream;  // the descriptor of an archive opened by OpenFd
    UniqueUnzFile mUnzFile;
    int32_t mEntryCount = 0;
    bool mAtFirst = true;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_ZIP_READER_H
