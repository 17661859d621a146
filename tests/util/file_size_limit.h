// Makes the disk look full to this process and the processes it starts: while the scope
// lives, no file may grow beyond `bytes` (the file size limit of the process), and a write
// beyond it fails with EFBIG instead of ending the process. Set it up on the test thread,
// before starting any process that must not inherit it. Test threads only.
#ifndef VANTRIX_TESTS_UTIL_FILE_SIZE_LIMIT_H
#define VANTRIX_TESTS_UTIL_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace vantrix_test {

class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(uint64_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &mOld);
        mOldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = mOld;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mOld);
        signal(SIGXFSZ, mOldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

  private:
    struct rlimit mOld {};
    void (*mOldHandler)(int) = SIG_DFL;
};

}  // namespace vantrix_test

#endif  // VANTRIX_TESTS_UTIL_FILE_SIZE_LIMIT_H
