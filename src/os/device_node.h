// Kernel device nodes as the event sources use them. On the phone the nodes are character
// devices that hand out one record per read; on the host they may also be FIFOs made by
// a test or script, which never signal priority data and hold whatever was written. Any
// thread.
#ifndef VANTRIX_OS_DEVICE_NODE_H
#define VANTRIX_OS_DEVICE_NODE_H

#include <cstdint>
#include <string>

namespace android {

class DeviceNode {
  public:
    // open(2) of the node; a FIFO is opened for reading and writing and without blocking,
    // so that the open never waits for a writer and a reader never sees end of file.
    static int Open(const std::string &path, int flags);
    // Extra epoll events to wait for besides priority data: ordinary input on a FIFO.
    static uint32_t ExtraInputEvents(int fd);
    // After a read that may have stopped inside a record: on a FIFO, discards the unread
    // rest of the record, as a device does; nothing on a device.
    static void FinishRecord(int fd);
};

}  // namespace android

#endif  // VANTRIX_OS_DEVICE_NODE_H
