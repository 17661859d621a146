// A named platform thread that calls threadLoop() again and again until an exit is
// requested or threadLoop() returns false. run, requestExit and join may be called from
// any thread; join from the thread itself returns at once instead of waiting for itself.
#ifndef VANTRIX_OS_THREAD_H
#define VANTRIX_OS_THREAD_H

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

#include "os/errors.h"
#include "os/mutex.h"
#include "os/ref_base.h"

namespace android {

inline constexpr int PRIORITY_DEFAULT = 0;

class Thread : public virtual RefBase {
  public:
    Thread() = default;
    ~Thread() override;

    // Starts the thread; INVALID_OPERATION when it already ran, UNKNOWN_ERROR when the
    // system refused to create it. The name is cut to the kernel's 15 bytes.
    int run(const char *name, int priority = PRIORITY_DEFAULT, size_t stack = 0);
    // Asks the loop to end after the current threadLoop() call.
    void requestExit();
    // Waits until the thread has ended; WOULD_BLOCK when called on the thread itself.
    int join();
    int requestExitAndWait();
    bool exitPending() const;
    bool isRunning() const;
    // Kernel thread id while running, else -1.
    pid_t getTid() const;

  protected:
    virtual bool threadLoop() = 0;
    virtual int readyToRun() { return OK; }

  private:
    static void *Entry(void *arg);

    mutable Mutex mLock;
    CondVar mExited;
    bool mStarted GUARDED_BY(mLock) = false;
    bool mRunning GUARDED_BY(mLock) = false;
    bool mExitPending GUARDED_BY(mLock) = false;
    pid_t mTid GUARDED_BY(mLock) = -1;
    pthread_t mThread GUARDED_BY(mLock){};
};

}  // namespace android

#endif  // VANTRIX_OS_THREAD_H
