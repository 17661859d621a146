// Whole-buffer reads and writes on descriptors and parent-folder creation, shared by the
// host layer's property store and control socket. Stateless; any thread.
#ifndef VANTRIX_OS_FILE_IO_H
#define VANTRIX_OS_FILE_IO_H

#include <cstddef>
#include <string>

namespace android {

// Creates every missing folder above `file` (mode 0755); true when they all exist.
bool MakeParentDirs(const std::string &file);
// Writes all `len` bytes, retrying interrupted and short writes.
bool WriteFully(int fd, const void *data, size_t len);
// Reads exactly `len` bytes; false at end of file or on an error before that.
bool ReadFully(int fd, void *data, size_t len);

}  // namespace android

#endif  // VANTRIX_OS_FILE_IO_H
