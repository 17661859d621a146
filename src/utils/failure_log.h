// Reports a failure that repeats, such as a full disk, once per cause: the caller logs the
// first failure of a cause, repeats are only counted, and the first success after failures is
// logged with how many repeats were not. So a phone that has run out of space gets one line per
// plugin and cause, not one per event, and one line when the space comes back.
// One object per operation; any thread.
#ifndef VANTRIX_UTILS_FAILURE_LOG_H
#define VANTRIX_UTILS_FAILURE_LOG_H

#include <cstdint>
#include <string>

#include "os/mutex.h"

namespace android {
namespace Vantrix {

class FailureLog {
  public:
    // `operation` names what fails in the lines ("write event information").
    explicit FailureLog(std::string operation);
    FailureLog(const FailureLog &) = delete;
    FailureLog &operator=(const FailureLog &) = delete;

    // A failure with its cause (an errno or a library's error code). True when the caller
    // logs it, in its own words: the cause differs from the one logged last since the
    // operation last worked. A repeat is only counted.
    bool Failed(int cause);
    // The operation worked on the file system of `path`, for `writes` writes at once (the
    // lines of one write, the statements of one commit), each of which counts as a success
    // of its own: recovery must not depend on how the writes happened to be grouped. After
    // failures one information line (as `func`) says so, once it has worked twice in a row and
    // that file system has room again: a small write that lands in the last free bytes of a
    // full disk is luck, and the next larger one fails the same way.
    void Succeeded(const char *func, const std::string &path, uint64_t writes = 1);

    // Free bytes below which a success does not count as recovery.
    static constexpr uint64_t kRecoveredFreeBytes = 1024 * 1024;
    // Successes in a row that count as recovery.
    static constexpr uint32_t kRecoverySuccesses = 2;

  private:
    const std::string mOperation;
    Mutex mLock;
    bool mFailing GUARDED_BY(mLock) = false;
    int mCause GUARDED_BY(mLock) = 0;
    uint64_t mRepeats GUARDED_BY(mLock) = 0;    // failures since the last line
    uint32_t mSuccesses GUARDED_BY(mLock) = 0;  // successes in a row since the last failure
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_FAILURE_LOG_H
