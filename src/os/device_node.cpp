#include "os/device_node.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace android {
namespace {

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

void DeviceNode::FinishRecord(int fd)
{
    if (!IsFifo(fd)) {
        return;
    }
    char sink[4096];
    while (read(fd, sink, sizeof(sink)) > 0) {
    }
}

}  // namespace android
