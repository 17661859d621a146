#include "os/device_node.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace android {
namespace {

// A FIFO's default capacity: no record written into one in a single write is longer.
constexpr size_t kFifoRecordMax = 64 * 1024;

bool IsFifo(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

int DeviceNode::Open(const std::string &path, int flags)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        flags = (flags & ~O_ACCMODE) | O_RDWR | O_NONBLOCK;
    }
    int fd;
    do {
        fd = open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

uint32_t DeviceNode::ExtraInputEvents(int fd)
{
    return IsFifo(fd) ? static_cast<uint32_t>(EPOLLIN) : 0u;
}

DeviceNode::DeviceNode(int fd) : mFd(fd), mOverflow(IsFifo(fd) ? new char[kFifoRecordMax] : nullptr)
{
}

ssize_t DeviceNode::ReadRecord(char *buf, size_t size)
{
    if (mOverflow == nullptr) {
        return read(mFd, buf, size);
    }
    // One read fills the caller's buffer first and drops the record's end in the overflow.
    struct iovec parts[2] = {{buf, size}, {mOverflow.get(), kFifoRecordMax}};
    ssize_t n = readv(mFd, parts, 2);
    return n > 0 ? std::min<ssize_t>(n, static_cast<ssize_t>(size)) : n;
}

}  // namespace android
