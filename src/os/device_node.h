// Kernel device nodes as the event sources use them. On the phone the nodes are character
// devices that hand out one record per read; on the host they may also be FIFOs made by
// a test or script, which never signal priority data and hold whatever was written. The
// static functions: any thread; a reader: one thread at a time.
#ifndef VANTRIX_OS_DEVICE_NODE_H
#define VANTRIX_OS_DEVICE_NODE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace android {

class DeviceNode {
  public:
    // open(2) of the node; a FIFO is opened for reading and writing and without blocking,
    // so that the open never waits for a writer and a reader never sees end of file.
    static int Open(const std::string &path, int flags);
    // Extra epoll events to wait for besides priority data: ordinary input on a FIFO.
    static uint32_t ExtraInputEvents(int fd);

    // A reader of one node that the caller opened and keeps open while reading. Whether the
    // node is a FIFO is learnt here, once, and a FIFO's reader keeps the room for the end of
    // a long record, so that a record costs one read and nothing more.
    explicit DeviceNode(int fd);
    // Reads one record into buf, at most size bytes; the rest of a longer record is lost, as
    // a device hands it out. A FIFO holds whatever was written, so the whole record is taken
    // with one read and then cut: reading the rest afterwards could take the next writer's
    // record too.
    ssize_t ReadRecord(char *buf, size_t size);

  private:
    int mFd;
    // FIFO only: receives what a record holds beyond the caller's buffer, to be dropped.
    std::unique_ptr<char[]> mOverflow;
};

}  // namespace android

#endif  // VANTRIX_OS_DEVICE_NODE_H
