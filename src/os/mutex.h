// The daemon's locks: the standard mutexes wrapped in types that carry Clang's thread-safety
// annotations (libstdc++'s carry none), so that the VANTRIX_THREAD_SAFETY build checks that
// every member marked GUARDED_BY is touched with its mutex held. They cost nothing over the
// standard types. Any thread.
//
//   mutable Mutex mutex;
//   std::deque<Item> queue GUARDED_BY(mutex);
//   void DrainLocked() REQUIRES(mutex);
//
// A condition variable waits with a MutexLock; the condition is tested in the caller's own
// loop (`while (!ready) cond.Wait(lock);`), where the analysis sees the lock held.
#ifndef VANTRIX_OS_MUTEX_H
#define VANTRIX_OS_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "os/thread_annotations.h"

namespace android {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mMutex.try_lock(); }

  private:
    friend class MutexLock;
    std::mutex mMutex;
};

// Holds a Mutex from construction to destruction; Unlock and Lock let it go and take it
// again in between (for work that must not hold it), and a CondVar waits with it.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : mLock(mutex.mMutex) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    void Unlock() RELEASE() { mLock.unlock(); }
    void Lock() ACQUIRE() { mLock.lock(); }

  private:
    friend class CondVar;
    std::unique_lock<std::mutex> mLock;
};

// A condition variable for a Mutex. Each wait may also end without a notification, so the
// caller tests its condition in a loop.
class CondVar {
  public:
    void Wait(MutexLock &lock) { mCond.wait(lock.mLock); }
    // False when the deadline came first.
    template <class Clock, class Duration>
    bool WaitUntil(MutexLock &lock, const std::chrono::time_point<Clock, Duration> &deadline)
    {
        return mCond.wait_until(lock.mLock, deadline) == std::cv_status::no_timeout;
    }
    template <class Rep, class Period>
    bool WaitFor(MutexLock &lock, const std::chrono::duration<Rep, Period> &span)
    {
        return mCond.wait_for(lock.mLock, span) == std::cv_status::no_timeout;
    }
    void NotifyOne() { mCond.notify_one(); }
    void NotifyAll() { mCond.notify_all(); }

  private:
    std::condition_variable mCond;
};

// A mutex that the thread holding it may take again, for code that can come back into
// itself. The analysis does not count how many times it is held.
class CAPABILITY("mutex") RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex &) = delete;
    RecursiveMutex &operator=(const RecursiveMutex &) = delete;

    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }

  private:
    std::recursive_mutex mMutex;
};

class SCOPED_CAPABILITY RecursiveMutexLock {
  public:
    explicit RecursiveMutexLock(RecursiveMutex &mutex) ACQUIRE(mutex) : mMutex(mutex)
    {
        mMutex.lock();
    }
    ~RecursiveMutexLock() RELEASE() { mMutex.unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock &) = delete;
    RecursiveMutexLock &operator=(const RecursiveMutexLock &) = delete;

  private:
    RecursiveMutex &mMutex;
};

// A mutex that readers share and a writer holds alone.
class CAPABILITY("mutex") SharedMutex {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex &) = delete;
    SharedMutex &operator=(const SharedMutex &) = delete;

    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mMutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mMutex.unlock_shared(); }

  private:
    std::shared_mutex mMutex;
};

// Holds a SharedMutex alone, for a writer.
class SCOPED_CAPABILITY WriterLock {
  public:
    explicit WriterLock(SharedMutex &mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~WriterLock() RELEASE() { mMutex.unlock(); }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

  private:
    SharedMutex &mMutex;
};

// Holds a SharedMutex shared with other readers.
class SCOPED_CAPABILITY ReaderLock {
  public:
    explicit ReaderLock(SharedMutex &mutex) ACQUIRE_SHARED(mutex) : mMutex(mutex)
    {
        mMutex.lock_shared();
    }
    ~ReaderLock() RELEASE() { mMutex.unlock_shared(); }
    ReaderLock(const ReaderLock &) = delete;
    ReaderLock &operator=(const ReaderLock &) = delete;

  private:
    SharedMutex &mMutex;
};

}  // namespace android

#endif  // VANTRIX_OS_MUTEX_H
