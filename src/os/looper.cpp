#include "os/looper.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "os/log.h"

namespace android {
namespace {

// Ready descriptors handled per wait; more stay ready for the next wait.
constexpr int kEpollMaxEvents = 16;
// The wake descriptor is told apart from registrations by this sequence number.
constexpr uint64_t kWakeSeq = 0;

}  // namespace

Looper::Looper(bool /*allowNonCallbacks*/) : mWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!mWakeFd.ok()) {
        ALOGE("%s could not make wake event fd: %d", __func__, errno);
    }
    MutexLock lock(mLock);
    RebuildEpollLocked();
}

Looper::~Looper() = default;

uint32_t Looper::ToEpollEvents(int events)
{
    uint32_t out = 0;
    if (events & EVENT_INPUT) {
        out |= EPOLLIN;
    }
    if (events & EVENT_OUTPUT) {
        out |= EPOLLOUT;
    }
    return out;
}

int Looper::FromEpollEvents(uint32_t epollEvents)
{
    int out = 0;
    if (epollEvents & (EPOLLIN | EPOLLPRI)) {
        out |= EVENT_INPUT;
    }
    if (epollEvents & EPOLLOUT) {
        out |= EVENT_OUTPUT;
    }
    if (epollEvents & EPOLLERR) {
        out |= EVENT_ERROR;
    }
    if (epollEvents & EPOLLHUP) {
        out |= EVENT_HANGUP;
    }
    return out;
}

void Looper::RebuildEpollLocked()
{
    mEpollFd.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!mEpollFd.ok()) {
        ALOGE("%s could not create epoll instance: %d", __func__, errno);
        return;
    }
    // Edge-triggered: every write to the counter reports the wake descriptor once more, so
    // a wait never has to read the counter back (a system call per wake-up saved). The
    // counter only grows; it would take 2^64 wake-ups to fill.
    struct epoll_event item {};
    item.events = EPOLLIN | EPOLLET;
    item.data.u64 = kWakeSeq;
    if (mWakeFd.ok()) {
        epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, mWakeFd.get(), &item);
    }
    for (const auto &[seq, request] : mRequests) {
        struct epoll_event ev {};
        ev.events = ToEpollEvents(request.events);
        ev.data.u64 = seq;
        if (epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, request.fd, &ev) != 0) {
            ALOGE("%s could not re-add fd %d: %d", __func__, request.fd, errno);
        }
    }
    mRebuildNeeded = false;
}

int Looper::addFd(int fd, int /*ident*/, int events, Looper_callbackFunc callback, void *data)
{
    if (fd < 0 || callback == nullptr) {
        return -1;
    }
    MutexLock lock(mLock);
    if (!mEpollFd.ok()) {
        return -1;
    }
    uint64_t seq = mNextSeq++;
    struct epoll_event ev {};
    ev.events = ToEpollEvents(events);
    ev.data.u64 = seq;
    auto old = mSeqByFd.find(fd);
    if (old == mSeqByFd.end()) {
        if (epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
            ALOGE("%s could not add fd %d: %d", __func__, fd, errno);
            return -1;
        }
    } else {
        if (epoll_ctl(mEpollFd.get(), EPOLL_CTL_MOD, fd, &ev) != 0) {
            if (errno != ENOENT) {
                ALOGE("%s could not modify fd %d: %d", __func__, fd, errno);
                return -1;
            }
            // The earlier descriptor of this number was closed while registered; the new
            // one is added, and the epoll set is rebuilt so that nothing of the old
            // description remains in it.
            if (epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
                ALOGE("%s could not add reused fd %d: %d", __func__, fd, errno);
                return -1;
            }
            mRebuildNeeded = true;
        }
        mRequests.erase(old->second);
    }
    mRequests[seq] = Request{fd, events, callback, data};
    mSeqByFd[fd] = seq;
    return 1;
}

int Looper::removeFd(int fd)
{
    MutexLock lock(mLock);
    auto it = mSeqByFd.find(fd);
    if (it == mSeqByFd.end()) {
        return 0;
    }
    mRequests.erase(it->second);
    mSeqByFd.erase(it);
    if (mEpollFd.ok() && epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, fd, nullptr) != 0) {
        // EBADF or ENOENT: closed before it was removed. A still open duplicate of the
        // old description could linger in the set, so the set is rebuilt.
        mRebuildNeeded = true;
    }
    return 1;
}

int Looper::RemoveSeq(int fd, uint64_t seq)
{
    {
        MutexLock lock(mLock);
        auto it = mSeqByFd.find(fd);
        if (it == mSeqByFd.end() || it->second != seq) {
            return 0;  // already removed or replaced by a newer registration
        }
    }
    return removeFd(fd);
}

size_t Looper::registeredCount() const
{
    MutexLock lock(mLock);
    return mRequests.size();
}

void Looper::wake()
{
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(mWakeFd.get(), &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
}

int Looper::pollOnce(int timeoutMillis)
{
    int epollFd;
    {
        MutexLock lock(mLock);
        if (mRebuildNeeded) {
            RebuildEpollLocked();
        }
        epollFd = mEpollFd.get();
    }
    if (epollFd < 0) {
        return POLL_ERROR;
    }
    struct epoll_event items[kEpollMaxEvents];
    int count = epoll_wait(epollFd, items, kEpollMaxEvents, timeoutMillis);
    if (count < 0) {
        return errno == EINTR ? POLL_WAKE : POLL_ERROR;
    }
    if (count == 0) {
        return POLL_TIMEOUT;
    }

    int result = POLL_WAKE;
    std::vector<Response> responses;
    {
        MutexLock lock(mLock);
        for (int i = 0; i < count; i++) {
            uint64_t seq = items[i].data.u64;
            if (seq == kWakeSeq) {
                continue;
            }
            auto it = mRequests.find(seq);
            if (it == mRequests.end()) {
                mRebuildNeeded = true;  // a stale registration reported; drop it
                continue;
            }
            responses.push_back(Response{seq, FromEpollEvents(items[i].events), it->second});
        }
    }
    for (const Response &response : responses) {
        // A callback may have removed or replaced a later one in this batch.
        {
            MutexLock lock(mLock);
            auto it = mSeqByFd.find(response.request.fd);
            if (it == mSeqByFd.end() || it->second != response.seq) {
                continue;
            }
        }
        int keep =
            response.request.callback(response.request.fd, response.events, response.request.data);
        if (keep == 0) {
            RemoveSeq(response.request.fd, response.seq);
        }
        result = POLL_CALLBACK;
    }
    return result;
}

}  // namespace android
