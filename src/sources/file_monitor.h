// Opens the exception-log node and registers it with an epoll instance for priority data.
// No state of its own; used by the log-turbo source's thread and its unload.
#ifndef VANTRIX_SOURCES_FILE_MONITOR_H
#define VANTRIX_SOURCES_FILE_MONITOR_H

#include "os/ref_base.h"

namespace android {

// The exception-log node.
inline constexpr const char *kExceptionLogPath = "/dev/zu_exception_log";
// Size hint of the epoll instance.
inline constexpr int kExceptionEpollSize = 64;

class FileMonitor : public virtual RefBase {
  public:
    // The node's descriptor, or -1.
    int openExceptionLogFd();
    // An epoll descriptor watching the node for priority data, or -1 (the node is closed).
    int registerExceptionLogMonitor(int fd);
    void unregisterExceptionLogMonitor(int epollFd, int fd);
    void destoryExceptionLogFd(int fd);
};

}  // namespace android

#endif  // VANTRIX_SOURCES_FILE_MONITOR_H
