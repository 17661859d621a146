// Poll-and-wake object of one thread: pollOnce() waits for registered descriptors, a wake
// or a timeout and runs the descriptor callbacks on the polling thread. addFd, removeFd
// and wake may be called from any thread; pollOnce only from the owning thread.
#ifndef VANTRIX_OS_LOOPER_H
#define VANTRIX_OS_LOOPER_H

#include <cstdint>
#include <map>
#include <vector>

#include "os/mutex.h"
#include "os/ref_base.h"
#include "os/unique_fd.h"

namespace android {

// Returns 1 to keep the registration, 0 to drop it.
typedef int (*Looper_callbackFunc)(int fd, int events, void *data);

class Looper : public virtual RefBase {
  public:
    enum {
        EVENT_INPUT = 1 << 0,
        EVENT_OUTPUT = 1 << 1,
        EVENT_ERROR = 1 << 2,
        EVENT_HANGUP = 1 << 3,
    };
    enum {
        POLL_WAKE = -1,
        POLL_CALLBACK = -2,
        POLL_TIMEOUT = -3,
        POLL_ERROR = -4,
    };

    // Only callback registrations are supported; the flag is kept for the familiar shape.
    explicit Looper(bool allowNonCallbacks);
    ~Looper() override;

    // Waits up to timeoutMillis (negative: no limit), runs the callbacks of ready
    // descriptors and returns POLL_CALLBACK, POLL_WAKE, POLL_TIMEOUT or POLL_ERROR.
    int pollOnce(int timeoutMillis);
    void wake();
    // Registers or replaces the registration of fd; 1 on success, -1 on failure.
    int addFd(int fd, int ident, int events, Looper_callbackFunc callback, void *data);
    // 1 when a registration was removed, 0 when there was none.
    int removeFd(int fd);
    size_t registeredCount() const;

  private:
    struct Request {
        int fd;
        int events;
        Looper_callbackFunc callback;
        void *data;
    };
    struct Response {
        uint64_t seq;
        int events;
        Request request;
    };

    static uint32_t ToEpollEvents(int events);
    static int FromEpollEvents(uint32_t epollEvents);
    void RebuildEpollLocked() REQUIRES(mLock);
    int RemoveSeq(int fd, uint64_t seq);

    UniqueFd mWakeFd;
    mutable Mutex mLock;
    // Guarded by mLock. Each registration has a sequence number of its own, which is what
    // epoll reports back, so that a descriptor closed and reused while registered never
    // reaches the handler of its earlier life.
    UniqueFd mEpollFd GUARDED_BY(mLock);
    uint64_t mNextSeq GUARDED_BY(mLock) = 1;
    std::map<uint64_t, Request> mRequests GUARDED_BY(mLock);
    std::map<int, uint64_t> mSeqByFd GUARDED_BY(mLock);
    bool mRebuildNeeded GUARDED_BY(mLock) = false;
};

}  // namespace android

#endif  // VANTRIX_OS_LOOPER_H
