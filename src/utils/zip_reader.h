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
    // Searches from the first entry for `name` and reads it; true without calling the
    // callback when no entry has that name.
    bool ExtractFile(const std::string &name, char *buffer, uint32_t size,
                     const ChunkCallback &callback);
    // Reads the current entry through the buffer and closes it.
    bool ReadFileContent(char *buffer, uint32_t size, const ChunkCallback &callback);
    void Close();

    int32_t EntryCount() const { return mEntryCount; }

  private:
    UniqueUnzFile mUnzFile;
    int32_t mEntryCount = 0;
    bool mAtFirst = true;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_ZIP_READER_H
