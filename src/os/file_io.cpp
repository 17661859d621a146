/*
 * Loops over system calls until a whole buffer has moved or a whole chain of folders exists,
 * reporting plain success or failure.
 */
#include "os/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace android {

bool MakeParentDirs(const std::string &file)
{
    // Starting at 1 skips the leading slash: "/a/b/c" makes "/a", then "/a/b", and never "c"
    // itself.
    for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
        std::string dir = file.substr(0, pos);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool WriteFully(int fd, const void *data, size_t len)
{
    const auto *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, bytes + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as failure, since retrying it could loop forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadFully(int fd, void *data, size_t len)
{
    auto *bytes = static_cast<char *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, bytes + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file; bytes read before it stay in data.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace android
