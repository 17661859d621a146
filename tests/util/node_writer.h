// Writes records into a FIFO device node of a running daemon, one record per write, and
// waits until the daemon has read each one, as the control client does, without a process
// per record. Test threads only.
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
    ~NodeWriter()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    NodeWriter(const NodeWriter &) = delete;
    NodeWriter &operator=(const NodeWriter &) = delete;

    // False when the record could not be written or was not read within 5 seconds.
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
