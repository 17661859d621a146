// Owners of the kinds of handle that the host layer and the helpers open: descriptors,
// directory streams and stdio streams. One owner per object; movable, not copyable.
#ifndef VANTRIX_OS_UNIQUE_FD_H
#define VANTRIX_OS_UNIQUE_FD_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace android {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : mFd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    int release()
    {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = fd;
    }

  private:
    int mFd = -1;
};

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A stream from popen, which only pclose may close.
struct PipeCloser {
    void operator()(FILE *file) const { pclose(file); }
};
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;

}  // namespace android

#endif  // VANTRIX_OS_UNIQUE_FD_H
