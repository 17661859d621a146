// Writes records into a FIFO device node of a running daemon, each one taken off the node
// before the next is written (as vantrixctl's injectors do), without a process per record.
// Test threads only.
#ifndef VANTRIX_TESTS_UTIL_NODE_WRITER_H
#define VANTRIX_TESTS_UTIL_NODE_WRITER_H

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantrix_test {

class NodeWriter {
  public:
    explicit NodeWriter(const std::string &path) : fd(open(path.c_str(), O_WRONLY | O_CLOEXEC)) {}
    ~NodeWriter() { close(fd); }
    NodeWriter(const NodeWriter &) = delete;
    NodeWriter &operator=(const NodeWriter &) = delete;

    // True once the daemon has read the whole record.
    bool Write(const std::string &record)
    {
        if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            return false;
        }
        for (int i = 0; i < 100000; i++) {
            int pending = 0;
            if (ioctl(fd, FIONREAD, &pending) != 0) {
                return false;
            }
            if (pending == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }

    int fd;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_NODE_WRITER_H
