/*
 * Turns a run of failures into one report per change of cause and one recovery line, with Failed
 * starting the failing state and Succeeded ending it, both under mLock.
 */
#include "utils/failure_log.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <utility>

#include "os/log.h"

namespace android {
namespace Vantrix {

FailureLog::FailureLog(std::string operation) : mOperation(std::move(operation)) {}

bool FailureLog::Failed(int cause)
{
    MutexLock lock(mLock);
    mSuccesses = 0;
    if (mFailing && cause == mCause) {
        // The count carries on across a change of cause until recovery is logged.
        ++mRepeats;
        return false;
    }
    mFailing = true;
    mCause = cause;
    return true;
}

void FailureLog::Succeeded(const char *func, const std::string &path, uint64_t writes)
{
    MutexLock lock(mLock);
    if (!mFailing || writes == 0) {
        return;
    }
    struct statvfs fs {};
    // A failed statvfs does not hold recovery back. With 4096-byte blocks, 255 free ones (1044480
    // bytes) are too few and 256 are enough.
    if (statvfs(path.c_str(), &fs) == 0 &&
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kRecoveredFreeBytes) {
        return;
    }
    // Capped in 64 bits first, so the narrowing cannot cut a large count down to a small one.
    mSuccesses = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(mSuccesses) + writes, kRecoverySuccesses));
    if (mSuccesses < kRecoverySuccesses) {
        return;
    }
    ALOGI("%s %s works again, %llu more failures were not logged", func, mOperation.c_str(),
          static_cast<unsigned long long>(mRepeats));
    mFailing = false;
    mCause = 0;
    mRepeats = 0;
    mSuccesses = 0;
}

}  // namespace Vantrix
}  // namespace android
