/*
 * Opens the exception-log node and sets up an epoll instance on it. The calls pair up: open,
 * register, then unregister before either descriptor is closed. The caller owns both descriptors,
 * and closes the epoll one itself.
 */
#include "sources/file_monitor.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "os/device_node.h"
#include "os/log.h"
#include "os/root_path.h"

namespace android {

int FileMonitor::openExceptionLogFd()
{
    int fd = DeviceNode::Open(RootPath(kExceptionLogPath), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ALOGE("%s No kernel exception log monitor support (errno=%d)", __func__, errno);
        return -1;
    }
    return fd;
}

// On failure the node's descriptor is closed here, so a caller that gets -1 must not close it
// again.
int FileMonitor::registerExceptionLogMonitor(int fd)
{
    int epollFd = epoll_create(kExceptionEpollSize);
    if (epollFd < 0) {
        ALOGE("%s epoll_create failed (errno=%d)", __func__, errno);
        close(fd);
        return -1;
    }
    // epoll_create takes no flags, so close-on-exec is set separately.
    fcntl(epollFd, F_SETFD, FD_CLOEXEC);
    struct epoll_event ev {};
    ev.events = EPOLLPRI | EPOLLWAKEUP | DeviceNode::ExtraInputEvents(fd);
    ev.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ALOGE("%s epoll_ctl for exception log monitor failed; errno=%d", __func__, errno);
        close(epollFd);
        close(fd);
        return -1;
    }
    return epollFd;
}

void FileMonitor::unregisterExceptionLogMonitor(int epollFd, int fd)
{
    if (epollFd >= 0 && fd >= 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    }
}

void FileMonitor::destoryExceptionLogFd(int fd)
{
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace android
