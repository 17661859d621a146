// Writes records into a FIFO device node of a running daemon, one record per write, and
// waits until the daemon has read each one, as the control client does, without a process
// per record. Test threads only.
#ifndef VANTRIX_TESTS_UTIL_NODE_WRITER_H
#define VANTRIX_TESTS_UTIL_NODE_WRITER_H

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace vantrix_test {

// How long a node may go without a reader, or a record unread, before a writer gives up:
// far longer than a loaded machine running a sanitizer build ever needs.
inline constexpr auto kNodeWaitLimit = std::chrono::seconds(30);

// Opens the FIFO node for writing as soon as a reader has it open: the daemon's sources open
// their nodes on their own loops, which may be after its control socket answers. -1 when no
// reader came within the limit (or `stop` was set), or the node cannot be opened.
inline int OpenNodeForWriting(const std::string &path,
                              std::chrono::milliseconds limit = kNodeWaitLimit,
                              const std::atomic<bool> *stop = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline ||
            (stop != nullptr && stop->load())) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class NodeWriter {
  public:
    explicit NodeWriter(const std::string &path) : fd(OpenNodeForWriting(path)) {}
    ~NodeWriter()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    NodeWriter(const NodeWriter &) = delete;
    NodeWriter &operator=(const NodeWriter &) = delete;

    // False when the record could not be written or was not read within the limit.
    bool Write(const std::string &record)
    {
        if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kNodeWaitLimit;
        for (;;) {
            int pending = 0;
            if (ioctl(fd, FIONREAD, &pending) != 0) {
                return false;
            }
            if (pending == 0) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    int fd;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_NODE_WRITER_H
